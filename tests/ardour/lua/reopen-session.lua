-- ardour7-lua reopen-session.lua <common.lua> <folder> <name> <class id> <settle seconds> <parameter=value>...
--
-- Opens a saved session, says what it finds of the plug-in (how many inserts, their parameters), lets
-- it settle (a reference loads in the background), saves under the snapshot name "reopened", then sets
-- each given input parameter (by its label) and saves again under its own name. Closes the session.
dofile (arg[1])
local folder, name, uid, settle = arg[2], arg[3], arg[4], tonumber (arg[5])

if load_session (folder, name) == nil then fail ("could not load the session") end
local track = firstTrack ()
report ("routes", Session:get_routes ():size ())
report ("regions", track:playlist ():region_list ():size ())

local inserts = insertsOf (track, uid)
report ("inserts", #inserts)
for i, processor in ipairs (inserts) do
    report ("parameters", i, describeParameters (processor))
end

roll (settle)
if Session:save_state ("reopened", false, false, false, false, false) ~= 0 then fail ("could not save a snapshot") end
report ("snapshot")

for i = 6, #arg do
    local label, value = string.match (arg[i], "^(.-)=(.*)$")
    local plugin = inserts[1]:to_insert ():plugin (0)
    local set = false
    for j = 0, plugin:parameter_count () - 1 do
        local _, descriptor = plugin:get_parameter_descriptor (j, ARDOUR.ParameterDescriptor ())
        if plugin:parameter_is_input (j) and descriptor[2].label == label then
            ARDOUR.LuaAPI.set_processor_param (inserts[1], j, tonumber (value))
            set = true
        end
    end
    if not set then fail ("no parameter " .. label) end
end
if #arg >= 6 then
    roll (0.3)
    report ("parameters", 1, describeParameters (inserts[1]))
end
save ()
report ("saved")

inserts = nil
track = nil
collectgarbage ()
close_session ()
report ("closed")
