-- Creates a session with one stereo track holding the plug-in, sets its four controls, draws an
-- automation lane on Depth and saves. Arguments (globals set by the caller): session_dir,
-- plugin_id, plugin_type ("LV2" or "VST3"), expected_file.
AudioEngine:set_backend ("None (Dummy)", "", "")
local s = create_session (session_dir, "kavrel", 48000)
assert (s, "cannot create the session")
local tracks = s:new_audio_track (2, 2, nil, 1, "T", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local p = ARDOUR.LuaAPI.new_plugin (s, plugin_id, ARDOUR.PluginType[plugin_type], "")
assert (not p:isnil (), "Ardour does not find " .. plugin_id)
assert (tracks:front ():add_processor_by_index (p, 0, nil, true), "cannot add the plug-in")
local insert = p:to_insert ()
local plugin = insert:plugin (0)

-- The four controls, by label: their control index (LuaAPI) and parameter id (automation).
local wanted = { Type = 2 / 3, Rate = 0.25, Depth = 0.8, Mix = 0.3 }
local found = {}
local control = 0
for port = 0, plugin:parameter_count () - 1 do
  if plugin:parameter_is_control (port) and plugin:parameter_is_input (port) then
    local label = plugin:parameter_label (port)
    local ac = insert:to_automatable ():automation_control (Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, port), false)
    if wanted[label] then
      assert (not ac:isnil (), label .. " has no automation control")
      found[label] = { control = control, port = port, ac = ac }
    end
    control = control + 1
  end
end
for label, _ in pairs (wanted) do
  assert (found[label], "Ardour lists no control " .. label)
end

-- Settings as fractions of each control's range (Type: Phaser); an LV2 choice counts its indices.
local values = {}
for label, fraction in pairs (wanted) do
  local ac = found[label].ac
  local span = ac:upper () - ac:lower ()
  local value = ac:lower () + fraction * span
  if label == "Type" and span >= 2 then value = ac:lower () + math.floor (fraction * span + 0.5) end
  assert (ARDOUR.LuaAPI.set_processor_param (p, found[label].control, value), "cannot set " .. label)
  values[label] = ARDOUR.LuaAPI.get_processor_param (p, found[label].control, true)
end

-- An automation lane on Mix, played back.
local lane = found.Mix.ac:alist ()
lane:add (Temporal.timepos_t (0), values.Mix, false, false)
lane:add (Temporal.timepos_t (48000), found.Mix.ac:upper (), false, false)
found.Mix.ac:set_automation_state (ARDOUR.AutoState.Play)

s:save_state ("", false, false, false, false, false)
local out = io.open (expected_file, "w")
for label, value in pairs (values) do out:write (label, " ", string.format ("%.6g", value), "\n") end
out:close ()
close_session ()
print ("ardour: saved " .. plugin_type .. " session")
