-- ardour7-lua cycles.lua <common.lua> <folder> <name> <class id> <cycles>
--
-- Opens a saved session and, <cycles> times, inserts a new instance of the plug-in on the first track,
-- rolls audio through it and removes it again (the instance is deleted then). Closes the session.
dofile (arg[1])
local folder, name, uid, cycles = arg[2], arg[3], arg[4], tonumber (arg[5])

if load_session (folder, name) == nil then fail ("could not load the session") end
local track = firstTrack ()

for i = 1, cycles do
    local processor = insertPlugin (track, uid)
    roll (0.15)
    if track:remove_processor (processor, nil, true) ~= 0 then fail ("could not remove the plug-in") end
    processor = nil
    collectgarbage ()
    report ("cycle", i)
end

track = nil
collectgarbage ()
close_session ()
report ("closed")
