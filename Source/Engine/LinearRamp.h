#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <limits>

// A linear juce::SmoothedValue whose setTargetValue ignores a target that equals the present one
// within float rounding (absolute FLT_MIN, relative FLT_EPSILON), so a parameter that jitters by
// an ulp from block to block never restarts a 30 ms ramp. JUCE 7's own check is exact equality.
// [audio thread]
class LinearRamp : public juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>
{
public:
    // True when a and b differ by no more than float rounding; non-finite values must match exactly.
    static bool isApproximatelyEqual (float a, float b) noexcept
    {
        if (! (std::isfinite (a) && std::isfinite (b)))
            return a == b;

        const auto diff = std::abs (a - b);
        return diff <= std::numeric_limits<float>::min()
               || diff <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
    }

    // Starts a ramp of the full ramp length towards newValue, unless it is the present target.
    void setTargetValue (float newValue) noexcept
    {
        if (isApproximatelyEqual (newValue, getTargetValue()))
            return;

        SmoothedValue::setTargetValue (newValue);
    }
};
