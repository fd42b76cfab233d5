// Phaser: 4, 6, 8 or 12 first-order all-pass stages per channel, centre swept exponentially
// around 600 Hz, optional feedback around the chain through the soft limiter.

#include "ModEngine.h"
#include "ModEngineFrame.h"

#include <cmath>

namespace
{
    int stageCountFor (int32_t stagesIndex) noexcept
    {
        switch (stagesIndex)
        {
            case 0:  return 4;
            case 2:  return 8;
            case 3:  return 12;
            case 1:
            default: return 6;
        }
    }

    constexpr int coefficientInterval = 16; // samples between tan()/pow() refreshes
}

void ModEngine::processPhaser (juce::AudioBuffer<float>& buffer, int channels, const ModParams& p, bool bypassed)
{
    float* samples[] = { buffer.getWritePointer (0), channels > 1 ? buffer.getWritePointer (1) : nullptr };

    const auto stages = stageCountFor (p.phaserStagesIndex);
    const auto maxCentre = (float) (sampleRate * 0.5 * 0.949999988079071); // Hz, 95 % of Nyquist

    forEachFrame (buffer.getNumSamples(), [&] (int i, const Frame& f)
    {
        const auto dry = 1.0f - f.mix;

        if (--coefficientCountdown <= 0)
        {
            coefficientCountdown = coefficientInterval;

            const auto d = juce::jlimit (0.0f, 1.0f, f.depth);
            const float lfo[] = { f.lfoLeft, f.lfoRight };

            for (size_t c = 0; c < 2; ++c)
            {
                // ±2.2 octaves around 600 Hz at full depth.
                auto fc = (float) (std::pow (2.0, (double) lfo[c] * 2.2 * d) * 600.0);
                fc = juce::jmin (maxCentre, juce::jmax (20.0f, fc));

                const auto t = (float) std::tan ((double) fc * juce::MathConstants<double>::pi / sampleRate);
                allPassCoefficient[c] = (1.0f - t) / (1.0f + t);
            }
        }

        // Keeps the delay lines current for a later switch to chorus or flanger.
        const auto inL = samples[0][i];
        feedDelayLines (inL, samples[1] != nullptr ? samples[1][i] : inL);

        for (size_t c = 0; c < (size_t) channels; ++c)
        {
            const auto in = samples[c][i];
            const auto a = allPassCoefficient[c];
            auto& s = allPassStates[c];
            auto x = in + f.feedback * phaserFeedback[c];

            for (int k = 0; k < stages; ++k)
            {
                const auto y = s[(size_t) k] - a * x;
                s[(size_t) k] = x + a * y;
                x = y;
            }

            phaserFeedback[c] = softLimit (x);

            // A non-finite stage always shows at the chain's end; clear it so one bad input
            // sample does not silence the phaser for good. Finite audio never gets here.
            if (! std::isfinite (x))
                for (auto& state : s)
                    if (! std::isfinite (state))
                        state = 0.0f;

            if (! bypassed)
                samples[c][i] = f.mix * x + in * dry;
        }
    });
}
