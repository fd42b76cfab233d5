/*
 * Synthesises a short stereo test piece from sines, with no input and no random numbers. create()
 * lays a pad and eight plucks into each of four one-second bars, then scales the whole mix to a
 * fixed peak. addPluck() and addPad() add to what the buffer already holds, so notes overlap
 * freely and the buffer must be cleared first.
 */
#include "DemoSignal.h"

#include <cmath>

namespace kavrel::render
{
    namespace
    {
        constexpr double twoPi = juce::MathConstants<double>::twoPi;

        // Equal temperament around A4: note 69 gives 440 Hz, and note 57, twelve semitones lower,
        // gives 220 Hz.
        double midiToHz (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0); }

        // Adds one decaying pluck: the first harmonics of a saw, the upper ones fading faster.
        void addPluck (juce::AudioBuffer<float>& buffer, double startSeconds, int note, float pan)
        {
            constexpr int harmonics = 10;
            constexpr double lengthSeconds = 1.2;
            constexpr double decaySeconds = 0.35;

            const auto frequency = midiToHz (note);
            const auto start = (int) std::lround (startSeconds * DemoSignal::sampleRate);
            // Cuts the note at the end of the buffer: the last pluck starts at 3.875 s, so it gets
            // 6000 samples instead of its full 1.2 s.
            const auto length =
                juce::jmin ((int) (lengthSeconds * DemoSignal::sampleRate), buffer.getNumSamples() - start);
            // Linear panning whose two gains add up to 1: a pan of -0.4 gives 0.7 on the left and
            // 0.3 on the right.
            const auto gainLeft = 0.5f * (1.0f - pan);
            const auto gainRight = 0.5f * (1.0f + pan);

            for (int i = 0; i < length; ++i)
            {
                const auto t = i / DemoSignal::sampleRate;
                const auto attack = juce::jmin (1.0, t / 0.002); // 2 ms, no click
                const auto decay = std::exp (-t / decaySeconds);
                auto harmonicDecay = decay;
                double sample = 0.0;

                // The frequency limit of 21.6 kHz keeps harmonics below half the sample rate,
                // where they would alias.
                for (int h = 1; h <= harmonics && h * frequency < 0.45 * DemoSignal::sampleRate; ++h)
                {
                    sample += std::sin (twoPi * h * frequency * t) / h * harmonicDecay;
                    // Harmonic h ends up with the decay to the power h: after 0.35 s the first is
                    // at about 0.37, the second at about 0.14.
                    harmonicDecay *= decay;
                }

                const auto value = (float) (sample * attack);
                buffer.addSample (0, start + i, value * gainLeft);
                buffer.addSample (1, start + i, value * gainRight);
            }
        }

        void addPad (juce::AudioBuffer<float>& buffer, double startSeconds, double lengthSeconds, int rootNote)
        {
            const auto start = (int) std::lround (startSeconds * DemoSignal::sampleRate);
            const auto length =
                juce::jmin ((int) std::lround (lengthSeconds * DemoSignal::sampleRate), buffer.getNumSamples() - start);
            // Root, fifth and octave, without a third, so the same pad fits minor and major
            // chords.
            const int notes[] = { rootNote, rootNote + 7, rootNote + 12 };

            for (int i = 0; i < length; ++i)
            {
                const auto t = i / DemoSignal::sampleRate;
                // A half sine over the pad's length, so neighbouring bars join without a click.
                // With a length of zero the loop never gets here to divide.
                const auto envelope =
                    std::sin (juce::MathConstants<double>::pi * (i + 0.5) / length); // fades in and out
                double sample = 0.0;

                for (auto note : notes)
                    sample += std::sin (twoPi * midiToHz (note) * t);

                const auto value = (float) (0.08 * envelope * sample);
                buffer.addSample (0, start + i, value);
                buffer.addSample (1, start + i, value);
            }
        }
    }

    juce::AudioBuffer<float> DemoSignal::create()
    {
        const auto numSamples = (int) std::lround (lengthSeconds * sampleRate);
        juce::AudioBuffer<float> buffer (numChannels, numSamples);
        buffer.clear();

        // One bar of Am, F, C, G; each chord a rising and falling eighth-note arpeggio.
        const int chords[4][4] = { { 57, 60, 64, 69 }, { 53, 57, 60, 65 }, { 48, 55, 60, 64 }, { 55, 59, 62, 67 } };
        // Indices into a chord's four notes: the first bar plays 57, 60, 64, 69, 64, 60, 64, 60.
        const int pattern[8] = { 0, 1, 2, 3, 2, 1, 2, 1 };

        for (int bar = 0; bar < 4; ++bar)
        {
            addPad (buffer, bar * 1.0, 1.0, chords[bar][0] - 12);

            for (int step = 0; step < 8; ++step)
            {
                const auto pan = (step % 2 == 0) ? -0.4f : 0.4f;
                addPluck (buffer, bar * 1.0 + step * 0.125, chords[bar][pattern[step]], pan);
            }
        }

        const auto peak = buffer.getMagnitude (0, numSamples);

        // One gain for both channels keeps the panning; the test avoids dividing by zero on a
        // silent buffer.
        if (peak > 0.0f)
            buffer.applyGain (0.5f / peak);

        return buffer;
    }
}
