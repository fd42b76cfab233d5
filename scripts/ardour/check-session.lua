-- Opens the session save-session.lua wrote and checks the plug-in came back with its settings
-- and its automation lane. Globals: session_dir, expected_file.
AudioEngine:set_backend ("None (Dummy)", "", "")
local s = load_session (session_dir, "kavrel")
assert (s, "cannot open the session")
local p = s:route_by_name ("T"):nth_plugin (0)
assert (not p:isnil (), "the plug-in is gone after reopening")
local insert = p:to_insert ()
local plugin = insert:plugin (0)

local controls = {}
local control = 0
for port = 0, plugin:parameter_count () - 1 do
  if plugin:parameter_is_control (port) and plugin:parameter_is_input (port) then
    controls[plugin:parameter_label (port)] = { control = control, port = port }
    control = control + 1
  end
end

-- Within 0.1 % of the range: a VST 3 restores its plain values (Rate on its 0.01 Hz grid).
for line in io.lines (expected_file) do
  local label, expected = line:match ("^(%S+) (%S+)$")
  local ac = insert:to_automatable ():automation_control (Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, controls[label].port), false)
  local value = ARDOUR.LuaAPI.get_processor_param (p, controls[label].control, true)
  if label ~= "Mix" then -- Mix follows its lane
    assert (math.abs (value - tonumber (expected)) <= 0.001 * (ac:upper () - ac:lower ()),
            label .. " came back as " .. value .. ", saved " .. expected)
  end
end

local mix = insert:to_automatable ():automation_control (Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, controls.Mix.port), false)
assert (mix:alist ():size () == 2, "the Mix lane came back with " .. mix:alist ():size () .. " points")
assert (mix:automation_state () == ARDOUR.AutoState.Play, "the Mix lane is no longer played back")
close_session ()
print ("ardour: reopened session restored Type, Rate, Depth and the Mix lane")
