#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Which preset the current settings came from, kept as two attributes on the parameter tree's
// root (and on each A/B snapshot) so that it travels with the saved state.
struct PresetMarker
{
    // 0 or more: index into this edition's factory list.
    static constexpr int userPreset = -1;
    static constexpr int noPreset = -2;

    int program = noPreset;
    juce::String user; // the user preset's name when program is userPreset, otherwise empty

    bool operator== (const PresetMarker& other) const { return program == other.program && user == other.user; }
    bool operator!= (const PresetMarker& other) const { return ! operator== (other); }
};

namespace kavrel::ids
{
    inline constexpr const char* presetProgram = "presetProgram";
    inline constexpr const char* presetUser = "presetUser";
}

// A tree without "presetProgram" reads as { noPreset, "" }. [any thread]
PresetMarker readPresetMarker (const juce::ValueTree& tree);

// Sets "presetUser", then "presetProgram", through undoManager (may be null).
void writePresetMarker (const PresetMarker& marker, juce::ValueTree& tree, juce::UndoManager* undoManager);
