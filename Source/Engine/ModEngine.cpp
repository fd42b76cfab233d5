#include "ModEngine.h"

#include <cmath>

float lfoValue (LfoShape, double phaseCycles)
{
    return (float) std::sin (juce::MathConstants<double>::twoPi * phaseCycles);
}

float softLimit (float x)
{
    return std::tanh (x);
}

ModEngine::ModEngine() = default;

void ModEngine::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    delayLength = (int) std::ceil (sampleRate * 30.0 * 0.001) + 8;
    reset();
}

void ModEngine::reset()
{
}

void ModEngine::process (juce::AudioBuffer<float>&, const TransportInfo&, bool)
{
}

EngineDisplay ModEngine::getDisplay() const
{
    return {};
}
