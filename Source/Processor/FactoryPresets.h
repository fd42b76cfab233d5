#pragma once

#include "Engine/ModParams.h"

#include <juce_core/juce_core.h>

#include <vector>

// One entry of the built-in preset table. Units: rate Hz, depth and mix percent, stereo degrees,
// locut Hz (0 = off); stages is an index into the phaser's stage counts (kavrel::engine::
// phaserStageCounts). Type, sync and shape are the engine's enumerations, whose values are the
// indices of their choice lists.
struct FactoryPreset
{
    const char* name;
    const char* category;
    EffectType type;
    float rate;
    float depth;
    float mix;
    float feedback;
    float stereo;
    SyncDivision sync;
    LfoShape shape;
    int stages;
    float locut;

    // The value of the setting at position settingIndex of getSettingIds() (0..9), as a float.
    float getSetting (int settingIndex) const;

    // True when the six fixed settings equal the values this edition fixes them at.
    bool fitsThisEdition() const;
};

// Every preset we have made, across editions, in table order.
const std::vector<FactoryPreset>& getMasterPresets();

// This edition's list: the master entries that fit this edition, in table order. [any thread]
const std::vector<FactoryPreset>& getFactoryPresets();

int getNumFactoryPresets();

// Empty for an index outside 0..getNumFactoryPresets() - 1.
juce::String getFactoryPresetName (int index);
juce::String getFactoryPresetCategory (int index);

// Categories of this edition's list in order of first appearance, each once (case-sensitive).
juce::StringArray getFactoryPresetCategories();
