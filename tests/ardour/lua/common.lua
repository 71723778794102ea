-- Helpers shared by the session scripts (loaded with dofile). Every line meant for the test starts with
-- "brevant:" so that it stands out from Ardour's own output.

function report (...)
    local parts = {}
    for _, v in ipairs ({ ... }) do parts[#parts + 1] = tostring (v) end
    print ("brevant: " .. table.concat (parts, " "))
end

function fail (message)
    report ("error", message)
    error (message)
end

-- The first audio track of the session.
function firstTrack ()
    for route in Session:get_routes ():iter () do
        local track = route:to_track ()
        if not track:isnil () then return track end
    end
    fail ("no track")
end

-- Every plug-in insert of a route whose plug-in has the given VST3 class id, in processor order.
function insertsOf (route, uid)
    local found = {}
    local i = 0
    while true do
        local processor = route:nth_plugin (i)
        if processor:isnil () then break end
        local insert = processor:to_insert ()
        if not insert:isnil () and insert:plugin (0):unique_id () == uid then
            found[#found + 1] = processor
        end
        i = i + 1
    end
    return found
end

-- Every input parameter of the insert's plug-in as "index=value" (plug-in units), one line.
function describeParameters (processor)
    local plugin = processor:to_insert ():plugin (0)
    local parts = {}
    for j = 0, plugin:parameter_count () - 1 do
        if plugin:parameter_is_input (j) then
            local _, descriptor = plugin:get_parameter_descriptor (j, ARDOUR.ParameterDescriptor ())
            local value = ARDOUR.LuaAPI.get_processor_param (processor, j, true)
            parts[#parts + 1] = descriptor[2].label .. "=" .. string.format ("%.6g", value)
        end
    end
    return table.concat (parts, ";")
end

-- A new instance of the plug-in with that class id, placed first on the route (before the fader).
function insertPlugin (route, uid)
    local processor = ARDOUR.LuaAPI.new_plugin (Session, uid, ARDOUR.PluginType.VST3, "")
    if processor:isnil () then fail ("no plug-in with the class id " .. uid) end
    if not route:add_processor_by_index (processor, 0, nil, true) then fail ("could not insert the plug-in") end
    return processor
end

-- Waits until condition () holds, checking every 50 ms; fails after `limit` seconds (default 120),
-- a bound against a hang only: on a loaded machine the transport's work can take seconds.
function waitFor (what, condition, limit)
    limit = limit or 120
    local waited = 0
    while not condition () do
        if waited >= limit then fail ("waited " .. limit .. " s for " .. what) end
        sleep (0.05)
        waited = waited + 0.05
    end
end

-- Rolls from the start for about the given seconds (real time: the Dummy backend runs at its rate).
function roll (seconds)
    Session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
    sleep (0.1)
    Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
    waitFor ("the transport to roll", function () return Session:transport_rolling () end)
    sleep (seconds)
    Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
    waitFor ("the transport to stop", function () return not Session:transport_rolling () end)
end

function save ()
    if Session:save_state ("", false, false, false, false, false) ~= 0 then fail ("could not save") end
end
