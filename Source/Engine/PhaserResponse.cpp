#include "PhaserResponse.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace
{
    constexpr double maxFeedback = 0.949999988079071; // single-precision 0.95, as the engine clamps
    constexpr double pi = 3.141592653589793;
}

PhaserResponse::PhaserResponse (double centreHz, int numStages, float newMix, float newFeedback,
                                double newSampleRate, double loCutHz)
    : sampleRate (newSampleRate),
      feedback (std::clamp ((double) newFeedback, -maxFeedback, maxFeedback)),
      mix (std::clamp ((double) newMix, 0.0, 1.0)),
      loCutCoefficient (loCutHz > 1.0 ? 1.0 - std::exp (-2.0 * pi * loCutHz / newSampleRate) : 0.0),
      stages (numStages)
{
    const auto t = std::tan (pi * centreHz / sampleRate);
    a = (1.0 - t) / (1.0 + t);
}

float PhaserResponse::magnitudeDb (double frequencyHz) const
{
    if (frequencyHz <= 0.0 || frequencyHz >= sampleRate * 0.5 || stages <= 0)
        return 0.0f;

    using Complex = std::complex<double>;

    const auto w = 2.0 * pi * frequencyHz / sampleRate;
    const Complex z { std::cos (-w), std::sin (-w) };
    const auto h1 = (z - a) / (1.0 - a * z);

    Complex h { 1.0, 0.0 };

    for (int k = 0; k < stages; ++k)
        h *= h1;

    const auto d = 1.0 - feedback * h;

    if (std::abs (d) > 1e-9)
        h /= d;

    auto y = (1.0 - mix) + mix * h;

    if (loCutCoefficient > 0.0)
    {
        // The low band bypasses the effect, as in the engine's crossover.
        const auto lowPass = loCutCoefficient / (1.0 - (1.0 - loCutCoefficient) * z);
        y = y * (1.0 - lowPass) + lowPass;
    }

    return (float) (20.0 * std::log10 (std::max (std::abs (y), 1e-6)));
}
