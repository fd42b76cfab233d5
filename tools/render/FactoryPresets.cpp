/*
 * Holds the preset table and turns a preset name into a list of parameter settings. The values are
 * texts, in the form a user would type them, so they can take the same path as typed settings.
 */
#include "FactoryPresets.h"

namespace kavrel::render
{
    const std::vector<RenderPreset>& getRenderPresets()
    {
        // Built on the first call and kept until the program ends, so callers may hold on to the
        // reference.
        static const std::vector<RenderPreset> presets {
            { "Init", "Chorus", "0.5", "50", "50" },
            { "Wide Chorus", "Chorus", "0.35", "60", "60" },
            { "Soft Flanger", "Flanger", "0.2", "60", "50" },
            { "Classic Phaser", "Phaser", "0.4", "60", "50" },
            { "Tremolo", "Tremolo", "5", "40", "100" },
        };

        return presets;
    }

    juce::StringArray getRenderPresetNames()
    {
        juce::StringArray names;

        for (const auto& preset : getRenderPresets())
            names.add (preset.name);

        return names;
    }

    juce::Result findPresetSettings (const juce::String& name, std::vector<ParameterSetting>& settings)
    {
        for (const auto& preset : getRenderPresets())
        {
            if (name.trim().equalsIgnoreCase (preset.name))
            {
                // Replaces whatever the caller's list held; an unknown name leaves the list as it
                // was.
                settings = { { "Type", preset.type },
                             { "Rate", preset.rate },
                             { "Depth", preset.depth },
                             { "Mix", preset.mix } };
                return juce::Result::ok();
            }
        }

        return juce::Result::fail ("unknown preset \"" + name + "\" (presets: " + getRenderPresetNames().joinIntoString (", ") + ")");
    }
}
