#pragma once

// The per-sample skeleton shared by the four algorithms; included only by the engine's own .cpp
// files so the per-sample lambda inlines.

#include "ModEngine.h"

template <typename PerSample>
void ModEngine::forEachFrame (int numSamples, PerSample&& perSample)
{
    const auto offset = (double) juce::jlimit (0.0f, 180.0f, params.stereoPhaseDegrees) / 360.0; // cycles
    const auto shape = (LfoShape) params.lfoShape;
    const auto smoothShape = shape == LfoShape::Square || shape == LfoShape::Random;
    const auto smoothing = (float) lfoSmoothCoefficient;

    Frame frame {};

    for (int i = 0; i < numSamples; ++i)
    {
        // All three ramps advance once per sample in every algorithm.
        frame.mix = mixRamp.getNextValue();
        frame.depth = depthRamp.getNextValue();
        frame.feedback = feedbackRamp.getNextValue();

        frame.lfoLeft = lfoValue (shape, lfoPhase);
        frame.lfoRight = lfoValue (shape, lfoPhase + offset);

        if (smoothShape)
        {
            // 2 ms edges on the Square and Random steps.
            lfoSmoothState[0] += (frame.lfoLeft - lfoSmoothState[0]) * smoothing;
            lfoSmoothState[1] += (frame.lfoRight - lfoSmoothState[1]) * smoothing;
            frame.lfoLeft = lfoSmoothState[0];
            frame.lfoRight = lfoSmoothState[1];
        }

        perSample (i, frame);
        advancePhase();
    }

    publishDisplay (frame.lfoLeft, frame.lfoRight);
}
