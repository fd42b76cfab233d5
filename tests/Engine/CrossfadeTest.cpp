// Crossfades on a change of effect type or bypass: outside a fade every sample is what a hard
// switch gives, a fade has no jump (also when changes come during a fade), and once the bypass
// has faded in the audio leaves the engine as it came in.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace kavrel::test;

namespace
{
    // A change at the first block that starts at or after `seconds`: a type (−1: none) and/or a
    // flip of the bypass.
    struct Change
    {
        double seconds;
        int type;
        bool flipBypass;
    };

    struct Rendered
    {
        juce::AudioBuffer<float> output;
        std::vector<int> changedAt; // first sample of each block that carried a change
    };

    Rendered renderWithChanges (ModEngine& engine, const juce::AudioBuffer<float>& input, int blockSize,
                                const std::vector<Change>& changes, double sampleRate)
    {
        Rendered r { input, {} };
        auto bypassed = false;
        size_t next = 0;

        for (int start = 0; start < input.getNumSamples(); start += blockSize)
        {
            while (next < changes.size() && changes[next].seconds * sampleRate <= (double) start)
            {
                if (changes[next].type >= 0)
                    engine.params.effectType = changes[next].type;

                if (changes[next].flipBypass)
                    bypassed = ! bypassed;

                r.changedAt.push_back (start);
                ++next;
            }

            const auto n = juce::jmin (blockSize, input.getNumSamples() - start);
            juce::AudioBuffer<float> block (r.output.getArrayOfWritePointers(), r.output.getNumChannels(), start, n);
            engine.process (block, {}, bypassed);
        }

        return r;
    }

    float largestSecondDifference (const juce::AudioBuffer<float>& b, int channel, int from, int to)
    {
        const auto* x = b.getReadPointer (channel);
        auto largest = 0.0f;

        for (int i = juce::jmax (from, 1); i < juce::jmin (to, b.getNumSamples() - 1); ++i)
            largest = juce::jmax (largest, std::abs (x[i + 1] - 2.0f * x[i] + x[i - 1]));

        return largest;
    }

    ModParams musicianSetting (EffectType type)
    {
        auto p = makeParams (type, 0.6f, 0.6f);
        p.rateHz = 1.0f;
        return p;
    }
} // namespace

TEST (ModEngineCrossfade, LastsTenMillisecondsAtEveryRate)
{
    for (const auto& [rate, samples] :
         { std::pair { 22050.0, 221 }, { 44100.0, 441 }, { 48000.0, 480 }, { 96000.0, 960 }, { 192000.0, 1920 } })
    {
        ModEngine engine;
        prepareEngine (engine, makeParams (EffectType::Chorus, 0.5f, 0.5f), rate, 512);
        EXPECT_EQ (engine.getFadeLength(), samples) << rate << " Hz";
    }
}

// Fades that end before the next change never return to a type that still sounds, so after each
// fade the engine's own state is the hard switch's and every sample matches it exactly.
TEST (ModEngineCrossfade, OutsideTheFadesEverySampleIsWhatAHardSwitchGives)
{
    const std::vector<Change> changes {
        { 0.05, 1, false }, { 0.08, 2, false }, { 0.11, -1, true },   { 0.14, 3, false },   // type while bypassed
        { 0.17, -1, true }, { 0.20, 0, false }, { 0.23, 2, true },    { 0.26, -1, true },   // both at once
        { 0.28, 0, false }, { 0.30, 1, false }, { 0.3001, 2, false }, { 0.3002, 3, false }, // a burst of fresh types
    };

    const struct
    {
        double rate;
        int block, prepared, channels;
        float loCut;
    } cases[] = {
        { 44100.0, 64, 64, 2, 0.0f },      { 96000.0, 1, 1, 1, 0.0f }, { 48000.0, 333, 512, 2, 200.0f },
        { 96000.0, 4096, 4096, 2, 0.0f },  // fades spanning pieces of the engine's fade buffers
        { 44100.0, 2000, 512, 2, 200.0f }, // oversized blocks
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.rate) + " Hz, blocks of " + std::to_string (c.block) + ", lo-cut "
                      + std::to_string (c.loCut));

        auto p = makeParams (EffectType::Chorus, 0.8f, 0.7f, 0.7f);
        p.loCutHz = c.loCut;
        p.rateHz = 2.0f;

        ModEngine faded, hard;
        prepareEngine (faded, p, c.rate, c.prepared);
        prepareEngine (hard, p, c.rate, c.prepared);
        hard.setCrossfadesEnabled (false);

        const auto input = noise (c.channels, (int) (0.4 * c.rate), 21);
        const auto a = renderWithChanges (faded, input, c.block, changes, c.rate);
        const auto b = renderWithChanges (hard, input, c.block, changes, c.rate);

        const auto fade = faded.getFadeLength();
        std::vector<bool> inFade ((size_t) input.getNumSamples(), false);

        for (const auto at : a.changedAt)
            for (int i = at; i < juce::jmin (at + fade, input.getNumSamples()); ++i)
                inFade[(size_t) i] = true;

        auto differsInFades = false;

        for (int ch = 0; ch < c.channels; ++ch)
        {
            for (int i = 0; i < input.getNumSamples(); ++i)
            {
                const auto same = a.output.getSample (ch, i) == b.output.getSample (ch, i);

                if (! inFade[(size_t) i])
                    ASSERT_TRUE (same) << "sample " << i << " outside the fades differs from the hard switch, channel "
                                       << ch;
                else
                    differsInFades = differsInFades || ! same;
            }
        }

        EXPECT_TRUE (differsInFades) << "no fade happened";

        // Fully bypassed between the bypass fade from 0.11 s and the release at 0.17 s, the type
        // change at 0.14 s included: the input, bit for bit (without the lo-cut's rounding).
        if (c.loCut == 0.0f)
        {
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = a.changedAt[2] + fade; i < a.changedAt[4]; ++i)
                    ASSERT_EQ (a.output.getSample (ch, i), input.getSample (ch, i))
                        << "bypassed sample " << i << " is not the input";
        }
    }
}

// A 440 Hz sine at −6 dBFS as a musician would switch it: the largest second difference near a
// switch (20 ms either side) stays within 3× its steady value (the larger of the 20 ms before and
// the 20 ms after: a switch may go from a loud to a quiet sound), for every ordered pair of types, the
// bypass both ways, and changes that come faster than the fades (every 64 samples, back and forth
// among the types and the bypass). With hard switches the same check fails.
TEST (ModEngineCrossfade, NoSwitchJumps)
{
    struct Scenario
    {
        std::string name;
        EffectType from;
        std::vector<Change> changes;
    };

    std::vector<Scenario> scenarios;

    for (int from = 0; from < 4; ++from)
        for (int to = 0; to < 4; ++to)
            if (from != to)
                scenarios.push_back ({ "type " + std::to_string (from) + " to " + std::to_string (to),
                                       (EffectType) from,
                                       { { 0.5, to, false } } });

    for (int type = 0; type < 4; ++type)
    {
        scenarios.push_back ({ "bypass on, type " + std::to_string (type), (EffectType) type, { { 0.5, -1, true } } });
        scenarios.push_back ({ "bypass off, type " + std::to_string (type),
                               (EffectType) type,
                               { { 0.0, -1, true }, { 0.5, -1, true } } });
    }

    {
        Scenario rapid { "rapid changes", EffectType::Chorus, {} };
        const int types[] = { 1, 2, 3, 0, 2, 1, 3, 1, 0, 3, 2, 0 };

        for (int k = 0; k < 12; ++k)
            rapid.changes.push_back ({ 0.5 + k * 64.0 / 44100.0, types[k], k % 5 == 2 || k % 5 == 4 });

        scenarios.push_back (rapid);
    }

    for (const auto rate : { 44100.0, 96000.0 })
    {
        const auto window = (int) (0.02 * rate);
        const auto input = sine (2, (int) (0.5 * rate) + 4 * window, 440.0, rate, 0.5f);

        for (const auto& scenario : scenarios)
        {
            const auto ratioFor = [&] (bool crossfades)
            {
                ModEngine engine;
                prepareEngine (engine, musicianSetting (scenario.from), rate, 64);
                engine.setCrossfadesEnabled (crossfades);
                const auto r = renderWithChanges (engine, input, 64, scenario.changes, rate);
                const auto first =
                    r.changedAt[scenario.changes[0].seconds == 0.0 ? 1 : 0]; // a change at 0 s sets the start
                const auto last = r.changedAt.back();

                auto ratio = 0.0f;

                for (int c = 0; c < 2; ++c)
                {
                    const auto before = largestSecondDifference (r.output, c, first - 2 * window, first - window);
                    const auto after = largestSecondDifference (r.output, c, last + 2 * window, last + 3 * window);
                    const auto near = largestSecondDifference (r.output, c, first - window, last + window);
                    ratio = juce::jmax (ratio, near / juce::jmax (before, after));
                }

                return ratio;
            };

            const auto what = scenario.name + " at " + std::to_string ((int) rate) + " Hz";
            const auto faded = ratioFor (true);
            const auto hard = ratioFor (false);
            EXPECT_LE (faded, 3.0f) << what;
            EXPECT_GT (hard, 3.0f) << what << ": the hard switch passes the check too, so it shows nothing";
        }
    }
}
