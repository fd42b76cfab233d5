#include "FactoryPresets.h"

#include "ParameterLayout.h"

float FactoryPreset::getSetting (int settingIndex) const
{
    switch (settingIndex)
    {
    case 0: return (float) type;
    case 1: return rate;
    case 2: return depth;
    case 3: return mix;
    case 4: return feedback;
    case 5: return stereo;
    case 6: return (float) sync;
    case 7: return (float) shape;
    case 8: return (float) stages;
    case 9: return locut;
    default: break;
    }

    jassertfalse;
    return 0.0f;
}

bool FactoryPreset::fitsThisEdition() const
{
    for (const auto& fixed : getFixedSettings())
    {
        // Exact comparison on purpose: the table and the fixed values are the same constants.
        if (getSetting (getSettingIds().indexOf (fixed.id)) != fixed.value)
            return false;
    }

    return true;
}

const std::vector<FactoryPreset>& getMasterPresets()
{
    //                                          type  rate   depth  mix    fb     stereo  sync shape stages locut
    static const std::vector<FactoryPreset> master {
        { "Init", "Basic", 0, 0.5f, 50.0f, 50.0f, 0.0f, 90.0f, 0, 0, 1, 0.0f },
        { "Wide Chorus", "Chorus", 0, 0.35f, 60.0f, 60.0f, 0.0f, 90.0f, 0, 0, 1, 0.0f },
        { "Soft Flanger", "Flanger", 1, 0.2f, 60.0f, 50.0f, 0.0f, 90.0f, 0, 0, 1, 0.0f },
        { "Classic Phaser", "Phaser", 2, 0.4f, 60.0f, 50.0f, 0.0f, 90.0f, 0, 0, 1, 0.0f },
        { "Tremolo", "Tremolo", 3, 5.0f, 40.0f, 100.0f, 0.0f, 90.0f, 0, 0, 1, 0.0f },
        { "Jet Flanger", "Flanger", 1, 0.15f, 80.0f, 50.0f, 70.0f, 90.0f, 0, 0, 1, 120.0f },
        { "Deep Phaser", "Phaser", 2, 0.25f, 80.0f, 50.0f, 50.0f, 90.0f, 0, 0, 3, 0.0f },
        { "Sync Tremolo", "Tremolo", 3, 5.0f, 70.0f, 100.0f, 0.0f, 90.0f, 5, 2, 1, 0.0f },
        { "Auto Pan", "Tremolo", 3, 0.5f, 100.0f, 100.0f, 0.0f, 180.0f, 3, 0, 1, 0.0f },
    };

    return master;
}

const std::vector<FactoryPreset>& getFactoryPresets()
{
    static const std::vector<FactoryPreset> list = []
    {
        std::vector<FactoryPreset> fitting;

        for (const auto& preset : getMasterPresets())
            if (preset.fitsThisEdition())
                fitting.push_back (preset);

        return fitting;
    }();

    return list;
}

int getNumFactoryPresets()
{
    return (int) getFactoryPresets().size();
}

juce::String getFactoryPresetName (int index)
{
    if (! juce::isPositiveAndBelow (index, getNumFactoryPresets()))
        return {};

    return getFactoryPresets()[(size_t) index].name;
}

juce::String getFactoryPresetCategory (int index)
{
    if (! juce::isPositiveAndBelow (index, getNumFactoryPresets()))
        return {};

    return getFactoryPresets()[(size_t) index].category;
}

juce::StringArray getFactoryPresetCategories()
{
    juce::StringArray categories;

    for (const auto& preset : getFactoryPresets())
        categories.addIfNotAlreadyThere (preset.category, false);

    return categories;
}
