// Chorus and flanger: one modulated delay read with 4-point cubic interpolation, mixed with the
// dry signal. Only the flanger feeds back, through a 20 Hz DC blocker and the soft limiter.

#include "ModEngine.h"
#include "ModEngineFrame.h"

void ModEngine::processChorusFlanger (juce::AudioBuffer<float>& buffer, int channels, const ModParams& p, bool bypassed)
{
    auto* left = buffer.getWritePointer (0);
    auto* right = channels > 1 ? buffer.getWritePointer (1) : nullptr;

    const auto isFlanger = p.effectType == (int32_t) EffectType::Flanger;
    const auto feedbackGain = isFlanger ? 1.0f : 0.0f;
    const auto samplesPerMs = (float) (sampleRate * 0.001);
    const auto maxDelay = (float) delayLength - 4.0f;   // samples; keeps all four taps in the line
    const auto blockerPole = (float) dcBlockCoefficient;

    // Delay in samples for one LFO value: flanger 0.5 .. 1 + 4.5·d ms, chorus 9 ± 4·d ms.
    const auto delayFor = [&] (float lfo, float d)
    {
        const auto ms = isFlanger ? (float) (d * 4.5 + 0.5) * (0.5f * lfo + 0.5f) + 0.5f
                                  : lfo * 4.0f * d + 9.0f;
        return juce::jmin (maxDelay, juce::jmax (2.0f, ms * samplesPerMs));
    };

    forEachFrame (buffer.getNumSamples(), [&] (int i, const Frame& f)
    {
        const auto fb = f.feedback * feedbackGain;
        const auto dry = 1.0f - f.mix;
        const auto inL = left[i];
        const auto inR = right != nullptr ? right[i] : inL;

        writeDelayLines (inL + fb * flangerFeedback[0], inR + fb * flangerFeedback[1]);

        const auto d = juce::jlimit (0.0f, 1.0f, f.depth);
        const auto wetL = readDelayCubic (0, delayFor (f.lfoLeft, d));
        const auto wetR = right != nullptr ? readDelayCubic (1, delayFor (f.lfoRight, d)) : wetL;

        if (isFlanger)
        {
            // Runs on both channels even when mono, and even with no feedback.
            const float wet[] = { wetL, wetR };

            for (size_t c = 0; c < 2; ++c)
            {
                const auto y = blockerPole * flangerFeedback[c] + (wet[c] - dcBlockPrevious[c]);
                dcBlockPrevious[c] = wet[c];
                flangerFeedback[c] = softLimit (y);
            }
        }

        if (! bypassed)
        {
            left[i] = f.mix * wetL + inL * dry;

            if (right != nullptr)
                right[i] = f.mix * wetR + inR * dry;
        }

        advanceWriteIndex();
    });
}

float ModEngine::readDelayCubic (int channel, float delaySamples) const noexcept
{
    const auto* line = delayLines[(size_t) channel].data();
    const auto length = (float) delayLength;

    // The write index still points at the slot just written: a delay of 0 is the current input.
    auto pos = (float) writeIndex - delaySamples;

    while (pos < 0.0f)
        pos += length;

    while (pos >= length)
        pos -= length;

    const auto i = (int) pos;
    const auto frac = pos - (float) i;

    const auto wrap = [this] (int k) { return k < 0 ? k + delayLength : (k >= delayLength ? k - delayLength : k); };

    const auto ym1 = line[wrap (i - 1)];
    const auto y0 = line[i];
    const auto y1 = line[wrap (i + 1)];
    const auto y2 = line[wrap (i + 2)];

    // Catmull-Rom (third-order Hermite).
    const auto c1 = 0.5f * (y1 - ym1);
    const auto c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
    const auto c3 = 0.5f * (y2 - ym1) + 1.5f * (y0 - y1);

    return ((c3 * frac + c2) * frac + c1) * frac + y0;
}
