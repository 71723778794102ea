-- ardour7-lua export-session.lua <common.lua> <folder> <name> <class id or "none"> <output folder> <play seconds>
--
-- Opens a saved session, says how many inserts of the plug-in it finds and what they hold, plays it for
-- <play seconds>, exports the session's range (the recording) as WAV at the session's rate into <output folder> from
-- this script (the host de- and re-activates every plug-in around an export), and closes the session.
dofile (arg[1])
local folder, name, uid, output, play = arg[2], arg[3], arg[4], arg[5], tonumber (arg[6])

if load_session (folder, name) == nil then fail ("could not load the session") end
local track = firstTrack ()

if uid ~= "none" then
    local inserts = insertsOf (track, uid)
    report ("inserts", #inserts)
    for i, processor in ipairs (inserts) do
        report ("parameters", i, describeParameters (processor))
    end
    inserts = nil
end

roll (play)

local export = Session:simple_export ()
-- "WAV @ session-rate" (Ardour's share/export/wav.preset).
if not export:set_preset ("75969a1c-3133-4694-864b-a1fa50e43348") then fail ("no WAV export preset") end
export:set_folder (output)
export:set_name ("export")
export:set_range (Session:current_start_sample (), Session:current_end_sample ())
if not export:check_outputs () then fail ("the master bus has no outputs") end
if not export:run_export () then fail ("the export failed") end
report ("exported")

export = nil
track = nil
collectgarbage ()
close_session ()
report ("closed")
