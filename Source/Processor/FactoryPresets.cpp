/*
 * Holds the built-in presets as one constant master table and derives from it the list that the
 * rest of the program indexes. The first request for that list filters the master table through
 * the fixed settings and keeps the result. Name, category and count lookups all read the filtered
 * list, so a preset index is a position there, not in the master table.
 */
#include "FactoryPresets.h"

#include "ParameterLayout.h"

float FactoryPreset::getSetting (int settingIndex) const
{
    // The case numbers must follow the order of getSettingIds(): applyFactoryPreset in the
    // processor sends value i to the parameter with id i, so a swapped pair would set the wrong
    // parameters.
    switch (settingIndex)
    {
    case 0: return (float) (int32_t) type;
    case 1: return rate;
    case 2: return depth;
    case 3: return mix;
    case 4: return feedback;
    case 5: return stereo;
    case 6: return (float) (int32_t) sync;
    case 7: return (float) (int32_t) shape;
    case 8: return (float) stages;
    case 9: return locut;
    default: break;
    }

    // Also reached with -1, which indexOf gives when a fixed setting's id is not in
    // getSettingIds().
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

// Order matters: saved states store a preset's index, and a new instance marks index 0 as its
// preset, relying on that entry holding the default values.
const std::vector<FactoryPreset>& getMasterPresets()
{
    using Type = EffectType;
    using Sync = SyncDivision;
    using Shape = LfoShape;
    constexpr int sixStages = kavrel::engine::defaultPhaserStagesIndex, twelveStages = 3;
    // The table stores indices, so a change to the stage counts stops the build here instead of
    // silently altering presets: index 3 must still mean 12 stages.
    static_assert (kavrel::engine::phaserStageCount (sixStages) == 6
                   && kavrel::engine::phaserStageCount (twelveStages) == 12);

    // name, category, type, rate, depth, mix, feedback, stereo, sync, shape, stages, locut
    static const std::vector<FactoryPreset> master {
        { "Init", "Basic", Type::Chorus, 0.5f, 50.0f, 50.0f, 0.0f, 90.0f, Sync::Off, Shape::Sine, sixStages, 0.0f },
        { "Wide Chorus", "Chorus", Type::Chorus, 0.35f, 60.0f, 60.0f, 0.0f, 90.0f, Sync::Off, Shape::Sine, sixStages,
          0.0f },
        { "Soft Flanger", "Flanger", Type::Flanger, 0.2f, 60.0f, 50.0f, 0.0f, 90.0f, Sync::Off, Shape::Sine, sixStages,
          0.0f },
        { "Classic Phaser", "Phaser", Type::Phaser, 0.4f, 60.0f, 50.0f, 0.0f, 90.0f, Sync::Off, Shape::Sine, sixStages,
          0.0f },
        { "Tremolo", "Tremolo", Type::Tremolo, 5.0f, 40.0f, 100.0f, 0.0f, 90.0f, Sync::Off, Shape::Sine, sixStages,
          0.0f },
        { "Jet Flanger", "Flanger", Type::Flanger, 0.15f, 80.0f, 50.0f, 70.0f, 90.0f, Sync::Off, Shape::Sine, sixStages,
          120.0f },
        { "Deep Phaser", "Phaser", Type::Phaser, 0.25f, 80.0f, 50.0f, 50.0f, 90.0f, Sync::Off, Shape::Sine,
          twelveStages, 0.0f },
        { "Sync Tremolo", "Tremolo", Type::Tremolo, 5.0f, 70.0f, 100.0f, 0.0f, 90.0f, Sync::Eighth, Shape::Square,
          sixStages, 0.0f },
        { "Auto Pan", "Tremolo", Type::Tremolo, 0.5f, 100.0f, 100.0f, 0.0f, 180.0f, Sync::Quarter, Shape::Sine,
          sixStages, 0.0f },
    };

    return master;
}

const std::vector<FactoryPreset>& getFactoryPresets()
{
    // Built once, even when threads race on the first call, and not modified afterwards, so
    // returned references stay valid.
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

int getNumFactoryPresets() { return (int) getFactoryPresets().size(); }

juce::String getFactoryPresetName (int index)
{
    // Checked before the cast to size_t, which would turn -1 into a huge index.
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

    // "Jet Flanger" adds nothing if "Soft Flanger" has already brought in "Flanger"; a category
    // whose presets were all filtered out does not appear.
    for (const auto& preset : getFactoryPresets())
        categories.addIfNotAlreadyThere (preset.category, false);

    return categories;
}
