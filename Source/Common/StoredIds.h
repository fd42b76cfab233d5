#pragma once

#include <juce_core/juce_core.h>

// XML names shared by the saved state, the A/B slots and the user preset file: every parameter is
// stored as <PARAM id="..." value="..."/>, the form JUCE's parameter tree writes.
namespace kavrel::stored
{
    inline const juce::Identifier paramType { "PARAM" };
    inline const juce::Identifier idProperty { "id" };
    inline const juce::Identifier valueProperty { "value" };
}
