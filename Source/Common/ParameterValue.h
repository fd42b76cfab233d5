#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kavrel::ParameterValue
{
    // The real value the parameter ends up holding when set to value: clamped to its range and
    // snapped to its interval. Writing this rather than the raw stored number into the tree keeps
    // tree and parameter equal, so the tree's later flush has nothing to record (no stray undo
    // step after a restore, no saved value the plug-in never ran with). [any thread]
    inline float legalise (const juce::RangedAudioParameter& parameter, float value)
    {
        return parameter.convertFrom0to1 (parameter.convertTo0to1 (value));
    }
}
