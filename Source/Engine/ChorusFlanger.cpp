// Chorus and flanger: one modulated delay read with 4-point cubic interpolation, mixed with the
// dry signal. Only the flanger feeds back, through a 20 Hz DC blocker and the soft limiter.

#include "ModEngine.h"
#include "ModEngineFrame.h"

#include <type_traits>

void ModEngine::processChorusFlanger (juce::AudioBuffer<float>& buffer, int channels, const ModParams& p, bool bypassed)
{
    auto* left = buffer.getWritePointer (0);
    auto* right = channels > 1 ? buffer.getWritePointer (1) : nullptr;
    const auto n = buffer.getNumSamples();
    const auto isFlanger = p.effectType == (int32_t) EffectType::Flanger;

    // One loop per combination, so the sample loop carries no per-type branches.
    const auto run = [&] (auto flanger)
    {
        constexpr bool f = decltype (flanger)::value;

        if (right != nullptr)
            bypassed ? runChorusFlanger<f, true, true> (left, right, n) : runChorusFlanger<f, true, false> (left, right, n);
        else
            bypassed ? runChorusFlanger<f, false, true> (left, right, n) : runChorusFlanger<f, false, false> (left, right, n);
    };

    if (isFlanger)
        run (std::true_type {});
    else
        run (std::false_type {});
}

template <bool isFlanger, bool stereo, bool bypassed>
void ModEngine::runChorusFlanger (float* left, float* right, int numSamples)
{
    const auto feedbackGain = isFlanger ? 1.0f : 0.0f;
    const auto samplesPerMs = (float) (sampleRate * 0.001);
    const auto maxDelay = (float) delayLength - 4.0f;   // samples; keeps all four taps in the line
    const auto blockerPole = (float) dcBlockCoefficient;

    forEachRun (numSamples, [&] (int start, const FrameRun& run)
    {
        const auto n = run.length;
        auto* l = left + start;
        auto* r = stereo ? right + start : nullptr;

        // Delay in samples for every frame of the run: flanger 0.5 .. 1 + 4.5·d ms, chorus 9 ± 4·d ms.
        alignas (32) float delayL[frameRun], delayR[frameRun];

        for (int i = 0; i < n; ++i)
        {
            const auto d = juce::jlimit (0.0f, 1.0f, run.depth[i]);
            const auto law = [&] (float lfo)
            {
                const auto ms = isFlanger ? (float) (d * 4.5 + 0.5) * (0.5f * lfo + 0.5f) + 0.5f
                                          : lfo * 4.0f * d + 9.0f;
                return juce::jmin (maxDelay, juce::jmax (2.0f, ms * samplesPerMs));
            };

            delayL[i] = law (run.lfoLeft[i]);

            if (stereo)
                delayR[i] = law (run.lfoRight[i]);
        }

        auto feedbackL = flangerFeedback[0], feedbackR = flangerFeedback[1];
        auto previousL = dcBlockPrevious[0], previousR = dcBlockPrevious[1];

        for (int i = 0; i < n; ++i)
        {
            const auto fb = run.feedback[i] * feedbackGain;
            const auto mix = run.mix[i];
            const auto dry = 1.0f - mix;
            const auto inL = l[i];
            const auto inR = stereo ? r[i] : inL;

            writeDelayLines (inL + fb * feedbackL, inR + fb * feedbackR);

            const auto wetL = readDelayCubic (0, delayL[i]);
            const auto wetR = stereo ? readDelayCubic (1, delayR[i]) : wetL;

            if (isFlanger)
            {
                // Runs on both channels even when mono, and even with no feedback.
                const auto yL = blockerPole * feedbackL + (wetL - previousL);
                const auto yR = blockerPole * feedbackR + (wetR - previousR);
                previousL = wetL;
                previousR = wetR;
                feedbackL = softLimit (yL);
                feedbackR = softLimit (yR);
            }

            if (! bypassed)
            {
                l[i] = mix * wetL + inL * dry;

                if (stereo)
                    r[i] = mix * wetR + inR * dry;
            }

            advanceWriteIndex();
        }

        flangerFeedback = { feedbackL, feedbackR };
        dcBlockPrevious = { previousL, previousR };
    });
}
