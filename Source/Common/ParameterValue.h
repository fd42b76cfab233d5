#pragma once

#include "SafeXml.h"
#include "StoredIds.h"

#include <juce_audio_processors/juce_audio_processors.h>

// Stored value -> legal value -> parameter, in one place for every reader of stored settings: the
// state restore, the user presets and the A/B slots. A stored value is a <PARAM id value/> child
// (StoredIds.h); what it holds may be anything a file or a host brought.
namespace kavrel::ParameterValue
{
    // The real value the parameter holds now. [any thread]
    inline float current (const juce::RangedAudioParameter& parameter)
    {
        return parameter.convertFrom0to1 (parameter.getValue());
    }

    // The parameter's real default, as the parameter holds it. [any thread]
    inline float defaultOf (const juce::RangedAudioParameter& parameter)
    {
        return parameter.convertFrom0to1 (parameter.getDefaultValue());
    }

    // The real value the parameter ends up holding when set to value: clamped to its range and
    // snapped to its interval. Writing this rather than the raw stored number into the tree keeps
    // tree and parameter equal, so the tree's later flush has nothing to record (no stray undo
    // step after a restore, no saved value the plug-in never ran with). [any thread]
    inline float legalise (const juce::RangedAudioParameter& parameter, float value)
    {
        return parameter.convertFrom0to1 (parameter.convertTo0to1 (value));
    }

    // The number child's "value" holds (SafeXml::toFiniteFloat), not yet legalised; fallback when
    // child has no "value" or holds no finite number there, so the parameter stays where the
    // caller says. [any thread]
    inline float readStored (const juce::ValueTree& child, float fallback)
    {
        if (! child.hasProperty (stored::valueProperty))
            return fallback;

        return SafeXml::toFiniteFloat (child.getProperty (stored::valueProperty), fallback);
    }

    // Sets parameter to value made legal and, when liveChild (the parameter's child in the live
    // tree) is valid, writes that legal value into it, through undoManager when given. The
    // parameter, and with it the host, hears only of a value that changes. [the tree's writer]
    inline void apply (juce::RangedAudioParameter& parameter, float value, juce::ValueTree liveChild,
                       juce::UndoManager* undoManager)
    {
        if (liveChild.isValid())
            liveChild.setProperty (stored::valueProperty, legalise (parameter, value), undoManager);

        const auto normalised = parameter.convertTo0to1 (value);

        if (! juce::approximatelyEqual (parameter.getValue(), normalised))
            parameter.setValueNotifyingHost (normalised);
    }

    // apply() with the value storedChild holds (readStored), fallback when it holds none.
    // [the tree's writer]
    inline void applyStored (juce::RangedAudioParameter& parameter, const juce::ValueTree& storedChild, float fallback,
                             juce::ValueTree liveChild, juce::UndoManager* undoManager)
    {
        apply (parameter, readStored (storedChild, fallback), std::move (liveChild), undoManager);
    }
} // namespace kavrel::ParameterValue
