// Cost of each effect type per stereo frame at 48 kHz in 512-frame blocks, beside JUCE peers and,
// when built with its source, DaisySP peers doing comparable work in the same run. Prints a
// table of ns per frame, ours ÷ the cheapest peer, and our cost at 32-frame blocks against 512.
// On a busy machine run with --benchmark_repetitions=N: the table then uses the medians.

#include "BenchSupport.h"
#include "Engine/ModEngine.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace
{
    using namespace kavrel::bench;

    // The settings for every Kavrel row. The rate, depth and mix are the same constants the JUCE
    // peers below are given, so the rows stay comparable only while both sides read them.
    ModParams benchParams (EffectType type)
    {
        ModParams p;
        p.effectType = (int32_t) type;
        p.rateHz = rateHz;
        p.depth = depth;
        p.mix = mix;
        // Matches the peers: the Juce/Chorus row is registered with feedback 0 and the tremolo
        // peer has none, while the flanger and phaser peers take the same feedback constant as
        // here.
        p.feedback = type == EffectType::Chorus || type == EffectType::Tremolo ? 0.0f : feedback;
        return p;
    }

    // Builds and prepares the engine before entering runBlocks, so the callback contains process
    // alone. The frame count goes to both prepare and runBlocks, and the table must divide by that
    // same count.
    void ours (benchmark::State& state, EffectType type, int frames = blockSize)
    {
        ModEngine engine;
        engine.params = benchParams (type);
        engine.prepare (sampleRate, frames);

        const TransportInfo transport;
        runBlocks (
            state, [&] (juce::AudioBuffer<float>& b) { engine.process (b, transport, false); }, frames);
    }

    // One whole fade per block: every block is one fade long and changes the type (from -> to,
    // then back, each a fresh fade with its state copy), or with from == to the bypass. Feedback
    // 0.5 throughout (the chorus and the tremolo do not use it).
    void oursFading (benchmark::State& state, EffectType from, EffectType to)
    {
        ModEngine engine;
        engine.params = benchParams (from);
        // Replaces the 0 that benchParams gives a chorus or tremolo. The parameters are shared by
        // both types of the fade, so a run starting from the chorus would otherwise reach the
        // flanger with no feedback.
        engine.params.feedback = feedback;
        engine.prepare (sampleRate, blockSize);
        // Read after prepare, and used below as the block length. main obtains its divisor from an
        // engine prepared with the same arguments, so the two lengths agree.
        const auto fade = engine.getFadeLength();

        const TransportInfo transport;
        auto bypassed = false;
        // Flipped before use, so the first block already changes to the second type. Chorus to
        // Flanger runs Flanger, Chorus, Flanger and so on; the figure therefore averages both
        // directions.
        auto atFrom = true;
        runBlocks (
            state,
            [&] (juce::AudioBuffer<float>& b)
            {
                if (from == to)
                {
                    // The first block fades into bypass, the next one out of it, and so on
                    // alternately.
                    bypassed = ! bypassed;
                }
                else
                {
                    atFrom = ! atFrom;
                    engine.params.effectType = (int32_t) (atFrom ? from : to);
                }

                engine.process (b, transport, bypassed);
            },
            fade);
    }

    juce::dsp::ProcessSpec stereoSpec() { return { sampleRate, (juce::uint32) blockSize, 2 }; }

    void oscillatorTremolo (benchmark::State& state)
    {
        // One sine oscillator per channel, right a quarter cycle ahead, driving a mixed gain.
        juce::dsp::Oscillator<float> left ([] (float x) { return std::sin (x); });
        // The oscillators get no lookup table size, so JUCE calls the function for every sample
        // and the sine's full cost is part of this row.
        juce::dsp::Oscillator<float> right ([] (float x) { return std::sin (x + juce::MathConstants<float>::halfPi); });

        for (auto* osc : { &left, &right })
        {
            osc->prepare ({ sampleRate, (juce::uint32) blockSize, 1 });
            // The second argument sets the frequency at once; without it JUCE would glide to the
            // new value.
            osc->setFrequency (rateHz, true);
        }

        runBlocks (state,
                   [&] (juce::AudioBuffer<float>& b)
                   {
                       auto* l = b.getWritePointer (0);
                       auto* r = b.getWritePointer (1);

                       // Relies on runBlocks handing out blocks of blockSize frames when no frame
                       // count is passed.
                       for (int i = 0; i < blockSize; ++i)
                       {
                           // processSample adds its input to the oscillator, so 0 yields the bare
                           // sine. The sine is mapped from -1..1 to 1..0 and scaled by the depth:
                           // a sine of 1 leaves the gain at 1, and a sine of -1 with, say, depth
                           // 0.8 and mix 0.5 gives 0.5 + 0.5 * 0.2 = 0.6.
                           l[i] *= (1.0f - mix) + mix * (1.0f - (0.5f - 0.5f * left.processSample (0.0f)) * depth);
                           r[i] *= (1.0f - mix) + mix * (1.0f - (0.5f - 0.5f * right.processSample (0.0f)) * depth);
                       }
                   });
    }

    // Serves two rows: main registers it with a 9 ms delay and no feedback as the chorus, and with
    // 3 ms and feedback as the flanger.
    void juceChorus (benchmark::State& state, float centreDelayMs, float chorusFeedback)
    {
        juce::dsp::Chorus<float> chorus;
        chorus.prepare (stereoSpec());
        chorus.setRate (rateHz);
        chorus.setDepth (depth);
        chorus.setCentreDelay (centreDelayMs);
        chorus.setFeedback (chorusFeedback);
        chorus.setMix (mix);

        runBlocks (state,
                   [&] (juce::AudioBuffer<float>& b)
                   {
                       juce::dsp::AudioBlock<float> block (b);
                       chorus.process (juce::dsp::ProcessContextReplacing<float> (block));
                   });
    }

    void jucePhaser (benchmark::State& state)
    {
        juce::dsp::Phaser<float> phaser;
        phaser.prepare (stereoSpec());
        phaser.setRate (rateHz);
        phaser.setDepth (depth);
        phaser.setCentreFrequency (600.0f);
        phaser.setFeedback (feedback);
        phaser.setMix (mix);

        runBlocks (state,
                   [&] (juce::AudioBuffer<float>& b)
                   {
                       juce::dsp::AudioBlock<float> block (b);
                       phaser.process (juce::dsp::ProcessContextReplacing<float> (block));
                   });
    }

    // Console output as usual, plus the adjusted CPU time of every run (steadier than wall time on a
    // busy machine) for the table: the median when repetitions ran, else the single run.
    class CollectingReporter : public benchmark::ConsoleReporter
    {
    public:
        // Files each result under its run name, which carries no aggregate suffix, so a
        // benchmark's repetitions and their median share one key: the name main registered.
        void ReportRuns (const std::vector<Run>& runs) override
        {
            for (const auto& run : runs)
            {
                const auto name = run.run_name.str();
                // Time per iteration in the benchmark's own unit, so it is nanoseconds only
                // because main registers with kNanosecond. A peer registered elsewhere needs that
                // unit too.
                const auto ns = run.GetAdjustedCPUTime();

                if (run.run_type == Run::RT_Iteration)
                {
                    // A plain run never replaces a median, and a median always replaces a plain
                    // run, so the order in which they arrive does not matter.
                    if (medians.count (name) == 0)
                        nsPerBlock[name] = ns;

                    // Repetitions of 900, 850 and 870 ns leave 850. The count check comes first
                    // because indexing a missing key would create a 0 that no time could beat.
                    if (fastest.count (name) == 0 || ns < fastest[name])
                        fastest[name] = ns;
                }
                else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                {
                    // Other aggregates, such as the mean and the standard deviation, are passed
                    // over. Filling medians is also what makes hadRepetitions true.
                    nsPerBlock[name] = medians[name] = ns;
                }
            }

            ConsoleReporter::ReportRuns (runs);
        }

        // ns per frame of a row (the median, or the fastest repetition), or a negative value when
        // it did not run.
        double perFrame (const std::string& name, int frames, bool best = false) const
        {
            // The frame count must be the block length the benchmark ran with: 5120 ns per block
            // of 512 frames gives 10 ns per frame. The lookup uses find so that a missing row
            // stays distinguishable from a zero time.
            const auto& table = best ? fastest : nsPerBlock;
            const auto it = table.find (name);
            return it == table.end() ? -1.0 : it->second / frames;
        }

        // The library computes aggregates from two repetitions upwards, so a repetition count of 1
        // still reads as a single run.
        bool hadRepetitions() const { return ! medians.empty(); }

    private:
        std::map<std::string, double> nsPerBlock, medians, fastest;
    };

    // The effect is both the printed label and the last part of the benchmark names looked up, so
    // it must match the names in main's types table exactly. The other two strings are only
    // printed under the tables.
    struct Row
    {
        const char* effect;
        const char* juce;
        const char* daisy;
    };

    // The delays and feedback in these texts are typed by hand and must be changed together with
    // the values the peers run with.
    const Row rows[] = {
        { "Chorus", "Chorus, 9 ms", "ChorusEngine, 9 ms" },
        { "Flanger", "Chorus, 3 ms, fb 0.5", "Flanger, 3 ms, fb 0.5" },
        { "Phaser", "Phaser, fb 0.5", "Phaser, 4 poles, fb 0.5" },
        { "Tremolo", "Oscillator -> gain", "Tremolo" },
    };

    // A negative value means no figure and prints a dash of the same width, which keeps the
    // columns aligned.
    void printCell (double v)
    {
        if (v < 0.0)
            std::printf (" %10s", "-");
        else
            std::printf (" %10.2f", v);
    }
} // namespace

// Registers everything, runs it through the collecting reporter, then prints tables from what was
// collected. Rows left out by a benchmark filter simply show dashes.
int main (int argc, char** argv)
{
    const auto reg = [] (const std::string& name, auto fn)
    { benchmark::RegisterBenchmark (name.c_str(), fn)->Unit (benchmark::kNanosecond); };

    const struct
    {
        const char* name;
        EffectType type;
    } types[] = {
        { "Chorus", EffectType::Chorus },
        { "Flanger", EffectType::Flanger },
        { "Phaser", EffectType::Phaser },
        { "Tremolo", EffectType::Tremolo },
    };

    for (const auto& t : types)
    {
        // Captured by value because the lambda is first called in RunSpecifiedBenchmarks, after
        // this loop has ended.
        const auto type = t.type;
        reg (std::string ("Kavrel/") + t.name, [type] (benchmark::State& s) { ours (s, type); });
        reg (std::string ("Kavrel32/") + t.name, [type] (benchmark::State& s) { ours (s, type, 32); });
    }

    for (const auto& a : types)
    {
        // Covers every ordered pair, 4 x 4 = 16 fades; the four with equal types are the bypass
        // fades.
        for (const auto& b : types)
        {
            const auto from = a.type, to = b.type;
            reg (std::string ("Fade/") + a.name + "/" + b.name,
                 [from, to] (benchmark::State& s) { oursFading (s, from, to); });
        }
    }

    reg ("Juce/Tremolo", oscillatorTremolo);
    reg ("Juce/Chorus", [] (benchmark::State& s) { juceChorus (s, 9.0f, 0.0f); });
    reg ("Juce/Flanger", [] (benchmark::State& s) { juceChorus (s, 3.0f, feedback); });
    reg ("Juce/Phaser", jucePhaser);
    const auto haveDaisy = kavrel::bench::registerDaisySPPeers();

    benchmark::Initialize (&argc, argv);

    // Initialize removes the flags it knows, so whatever remains is a mistyped option, and nothing
    // is run.
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    const auto printTable = [&] (bool best)
    {
        std::printf ("\nStereo frame at 48 kHz, 512-frame blocks, CPU ns per frame, %s%s\n",
                     best ? "fastest repetition"
                          : (reporter.hadRepetitions() ? "median of the repetitions" : "single run"),
                     haveDaisy ? "" : " (built without DaisySP: no DaisySP rows)");
        std::printf ("%-8s %10s %10s %10s %14s %10s %10s\n", "effect", "Kavrel", "JUCE", "DaisySP", "Kavrel/cheap",
                     "Kavrel@32", "32/512");

        for (const auto& r : rows)
        {
            const auto ours = reporter.perFrame (std::string ("Kavrel/") + r.effect, blockSize, best);
            const auto at32 = reporter.perFrame (std::string ("Kavrel32/") + r.effect, 32, best);
            const auto juce = reporter.perFrame (std::string ("Juce/") + r.effect, blockSize, best);
            const auto daisy = reporter.perFrame (std::string ("DaisySP/") + r.effect, blockSize, best);

            // Stays negative until a peer with a figure is found. With 12 and 9 the result is 9;
            // with 12 and a missing peer (-1) it is 12, since the missing one is skipped rather
            // than taken as the minimum.
            auto cheapest = -1.0;

            for (const auto peer : { juce, daisy })
                if (peer > 0.0 && (cheapest < 0.0 || peer < cheapest))
                    cheapest = peer;

            std::printf ("%-8s", r.effect);
            printCell (ours);
            printCell (juce);
            printCell (daisy);
            std::printf ("    ");
            // Below 1 means cheaper than the best peer: 6 ns against 9 prints 0.67.
            printCell (ours > 0.0 && cheapest > 0.0 ? ours / cheapest : -1.0);
            printCell (at32);
            // The price of short blocks: 7.5 ns at 32 frames against 6 at 512 prints 1.25.
            printCell (ours > 0.0 && at32 > 0.0 ? at32 / ours : -1.0);
            std::printf ("\n");
        }
    };

    // A fade runs both types (a bypass fade: the type and the input), so it may cost up to the two
    // types alone; the last column puts it beside the cheapest peers of the two types.
    const auto fadeFrames = []
    {
        ModEngine e;
        e.prepare (sampleRate, blockSize);
        return e.getFadeLength();
    }();

    const auto printFades = [&] (bool best)
    {
        std::printf ("\nDuring a fade (%d frames, every block one whole fade), CPU ns per frame, %s\n", fadeFrames,
                     best ? "fastest repetition"
                          : (reporter.hadRepetitions() ? "median of the repetitions" : "single run"));
        std::printf ("%-18s %10s %12s %12s %16s\n", "fade", "Kavrel", "types alone", "fade/alone", "fade/cheap peers");

        const auto cheapestPeer = [&] (const char* effect)
        {
            auto cheapest = -1.0;

            for (const auto* prefix : { "Juce/", "DaisySP/" })
            {
                const auto peer = reporter.perFrame (std::string (prefix) + effect, blockSize, best);

                if (peer > 0.0 && (cheapest < 0.0 || peer < cheapest))
                    cheapest = peer;
            }

            return cheapest;
        };

        for (const auto& a : rows)
        {
            for (const auto& b : rows)
            {
                const auto same = std::string (a.effect) == b.effect;
                // These benchmarks run blocks of one fade length, so they are divided by
                // fadeFrames and not by blockSize.
                const auto fadeCost =
                    reporter.perFrame (std::string ("Fade/") + a.effect + "/" + b.effect, fadeFrames, best);
                const auto from = reporter.perFrame (std::string ("Kavrel/") + a.effect, blockSize, best);
                const auto to = reporter.perFrame (std::string ("Kavrel/") + b.effect, blockSize, best);
                const auto peerFrom = cheapestPeer (a.effect), peerTo = cheapestPeer (b.effect);

                // The bypass fade's "types alone" is the type once: it runs while bypassed too.
                const auto alone = same ? from : from + to;
                const auto peers = same ? peerFrom : peerFrom + peerTo;
                const auto name = same ? std::string ("bypass ") + a.effect : std::string (a.effect) + " > " + b.effect;

                std::printf ("%-18s", name.c_str());
                printCell (fadeCost);
                std::printf ("  ");
                printCell (alone);
                std::printf ("  ");
                // About 1 means the fade costs no more than running its types separately: 15 ns
                // against 6 + 8 prints 1.07.
                printCell (fadeCost > 0.0 && alone > 0.0 ? fadeCost / alone : -1.0);
                std::printf ("      ");
                // Both peers are tested singly because their sum can hide a missing one: 9 and -1
                // would add up to a plausible 8.
                printCell (fadeCost > 0.0 && peerFrom > 0.0 && peerTo > 0.0 ? fadeCost / peers : -1.0);
                std::printf ("\n");
            }
        }
    };

    printTable (false);
    printFades (false);

    // On a shared machine the fastest repetition is the steadier figure.
    if (reporter.hadRepetitions())
    {
        printTable (true);
        printFades (true);
    }

    std::printf ("\nPeers: JUCE juce::dsp ");

    for (const auto& r : rows)
        std::printf ("%s: %s; ", r.effect, r.juce);

    std::printf ("\n       DaisySP, one voice per channel ");

    for (const auto& r : rows)
        std::printf ("%s: %s; ", r.effect, r.daisy);

    std::printf ("\n");
    return 0;
}
