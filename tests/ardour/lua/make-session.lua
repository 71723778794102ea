-- ardour7-lua make-session.lua <common.lua> <folder> <name> <rate> <class id> <seconds> [instances]
--
-- A new session on the Dummy backend: one stereo track recorded from the backend's white noise for
-- about <seconds>, the plug-in inserted on it (one instance, or as many as asked), rolled through it,
-- saved and closed.
dofile (arg[1])
local folder, name, rate, uid, seconds = arg[2], arg[3], tonumber (arg[4]), arg[5], tonumber (arg[6])
local instances = tonumber (arg[7] or "1")

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
backend:set_device_name ("Uniform White Noise")
if create_session (folder, name, rate) == nil then fail ("could not create the session") end

local tracks = Session:new_audio_track (2, 2, nil, 1, "Mix", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local track = tracks:front ()

track:rec_enable_control ():set_value (1, PBD.GroupControlDisposition.NoGroup)
Session:maybe_enable_record (false)
Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
waitFor ("the transport to roll", function () return Session:transport_rolling () end)
sleep (seconds)
Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
waitFor ("the transport to stop", function () return not Session:transport_rolling () end)
track:rec_enable_control ():set_value (0, PBD.GroupControlDisposition.NoGroup)
Session:disable_record (false, false)

-- The recording becomes a region once the butler has finished the stop.
waitFor ("the recorded region", function () return track:playlist ():region_list ():size () > 0 end, 60)
local regions = track:playlist ():region_list ():size ()
if regions ~= 1 then fail ("expected one recorded region, found " .. regions) end

local processor
for i = 1, instances do processor = insertPlugin (track, uid) end
roll (0.5)
report ("parameters", describeParameters (processor))
save ()
report ("saved")

-- Ardour closes a session only once every script reference to its objects is gone.
processor = nil
track = nil
tracks = nil
collectgarbage ()
close_session ()
report ("closed")
