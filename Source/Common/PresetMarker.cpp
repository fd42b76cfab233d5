/*
 * Moves a PresetMarker to and from two properties of a tree; presetProgram alone decides whether a
 * marker is there.
 */
#include "PresetMarker.h"

PresetMarker readPresetMarker (const juce::ValueTree& tree)
{
    if (! tree.hasProperty (kavrel::ids::presetProgram))
        return {};

    // Without presetUser the name reads as empty.
    return { (int) tree.getProperty (kavrel::ids::presetProgram),
             tree.getProperty (kavrel::ids::presetUser).toString() };
}

void writePresetMarker (const PresetMarker& marker, juce::ValueTree& tree, juce::UndoManager* undoManager)
{
    tree.setProperty (kavrel::ids::presetUser, marker.user, undoManager);
    tree.setProperty (kavrel::ids::presetProgram, marker.program, undoManager);
}
