/*
 * Looks up factory presets by name and expresses a match as the same name-and-text settings the
 * command line yields.
 */
#include "RenderPresets.h"

#include "Processor/FactoryPresets.h"
#include "Processor/ParameterLayout.h"

namespace kavrel::render
{
    juce::StringArray getRenderPresetNames()
    {
        juce::StringArray names;

        for (const auto& preset : getFactoryPresets())
            names.add (preset.name);

        return names;
    }

    // A match replaces the whole content of `settings`, so entries already there are lost; on
    // failure it stays untouched.
    juce::Result findPresetSettings (const juce::String& name, std::vector<ParameterSetting>& settings)
    {
        for (const auto& preset : getFactoryPresets())
        {
            // Only the requested name is trimmed, and the first match in table order wins.
            if (name.trim().equalsIgnoreCase (preset.name))
            {
                // Plain numbers in the parameters' own units, read back through their text entry.
                settings = { { "Type", typeChoices[(int) preset.type] },
                             { "Rate", juce::String (preset.rate) },
                             { "Depth", juce::String (preset.depth) },
                             { "Mix", juce::String (preset.mix) } };
                return juce::Result::ok();
            }
        }

        // Quotes the name as given, untrimmed, so stray spaces show in the message.
        return juce::Result::fail ("unknown preset \"" + name
                                   + "\" (presets: " + getRenderPresetNames().joinIntoString (", ") + ")");
    }
}
