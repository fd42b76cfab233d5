/*
 * Tests ModEngine as a whole through its parameters, transport, audio and display values. A
 * typical case sets the parameters, prepares the engine, renders blocks and compares the audio
 * with a known law or with a second engine given the same input. Engines keep their delay lines,
 * LFO phase, ramps and feedback between calls, so the order of renders and parameter changes
 * within a case is part of the test. Parameter changes take effect at the next processed block.
 * Many cases pin the LFO by sending a fixed host position with one-sample blocks.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kavrel::test;

namespace
{
    // Equals the default block size in prepareEngine. The reference render below uses blocks this
    // long, and with a larger value here the engine would skip the lo-cut for them.
    constexpr int maxBlock = 4096;

    // Tremolo at full depth with the Triangle pinned at −1 has a gain of exactly 1 − mix, so a DC
    // input of 1 shows the mix ramp sample by sample.
    ModParams mixProbeParams (float mix)
    {
        auto p = makeParams (EffectType::Tremolo, 1.0f, mix);
        p.lfoShape = (int32_t) LfoShape::Triangle;
        p.syncDivision = (int32_t) SyncDivision::Quarter;
        return p;
    }

    // Returns the mix in force at each sample, as 1 − output. The blocks must be one sample long:
    // in longer ones the LFO would leave −1 and the gain would no longer be 1 − mix. Since the
    // engine is kept, a second call carries on with a running ramp.
    std::vector<float> renderMixProbe (ModEngine& engine, int numSamples)
    {
        auto dc = makeSignal (1, numSamples, [] (int, int) { return 1.0f; });
        render (engine, dc, 1, pinnedPhase (0.75));

        std::vector<float> mixes;

        for (int i = 0; i < numSamples; ++i)
            mixes.push_back (1.0f - dc.getSample (0, i));

        return mixes;
    }

    // Counts the steps up to the first exact hit on the target. The first sample already carries
    // one step, hence index + 1; a target that is not reached gives −1.
    int rampLengthOf (const std::vector<float>& mixes, float target)
    {
        for (size_t i = 0; i < mixes.size(); ++i)
            if (mixes[i] == target)
                return (int) i + 1;

        return -1;
    }
}

//==============================================================================
TEST (ModEnginePrepare, SizesDelayLinesAndRampsFromTheSampleRate)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    // The ramp takes 0.03 · rate steps and the delay line is 8 samples longer: 44.1 kHz gives 1323
    // and 1331, 192 kHz gives 5760 and 5768. Zero, negative and NaN rates fall back to 48 kHz, and
    // a block size of 0 is accepted.
    const struct
    {
        double rate;
        int block;
        double usedRate;
        int delayLength;
        int rampSteps;
    } cases[] = {
        { 44100.0, 512, 44100.0, 1331, 1323 },  { 48000.0, 512, 48000.0, 1448, 1440 },
        { 96000.0, 512, 96000.0, 2888, 2880 },  { 192000.0, 512, 192000.0, 5768, 5760 },
        { 0.0, 512, 48000.0, 1448, 1440 }, // no rate: the engine assumes 48 kHz
        { -44100.0, 512, 48000.0, 1448, 1440 }, { nan, 512, 48000.0, 1448, 1440 },
        { 44100.0, 0, 44100.0, 1331, 1323 },
    };

    for (const auto& c : cases)
    {
        ModEngine engine;
        prepareEngine (engine, mixProbeParams (0.0f), c.rate, c.block);

        EXPECT_EQ (engine.getSampleRate(), c.usedRate) << "wrong sample rate kept for " << c.rate;
        EXPECT_EQ (engine.getDelayLength(), c.delayLength) << "wrong delay length at " << c.rate;

        // Set after preparing, so that the mix has to ramp from 0 to 1 instead of being snapped.
        engine.params.mix = 1.0f;
        // The 50 extra samples let a ramp that is slightly too long show its real length in the
        // failure message instead of −1.
        const auto mixes = renderMixProbe (engine, c.rampSteps + 50);
        EXPECT_EQ (rampLengthOf (mixes, 1.0f), c.rampSteps) << "mix ramp is not 30 ms at " << c.rate;
        EXPECT_NEAR (mixes[0], 1.0f / (float) c.rampSteps, 1.0e-7f) << "wrong first ramp step at " << c.rate;
    }
}

TEST (ModEnginePrepare, SnapsTheRampsToTheSnapshotWithoutRamping)
{
    ModEngine engine;
    prepareEngine (engine, mixProbeParams (0.6f));

    const auto mixes = renderMixProbe (engine, 10);
    // A ramp from 0 would show only 0.6 / 1440 ≈ 0.0004 at the first sample.
    EXPECT_NEAR (mixes[0], 0.6f, 1.0e-6f) << "mix ramp did not start at the snapshot value";
    EXPECT_NEAR (mixes[9], 0.6f, 1.0e-6f);
}

TEST (ModEngineReset, KeepsARunningMixRampWhereItWas)
{
    ModEngine plain, interrupted;

    // Both engines get the same ramp from 0 to 1, so the call to reset() is the only difference
    // between them.
    for (auto* e : { &plain, &interrupted })
    {
        prepareEngine (*e, mixProbeParams (0.0f));
        e->params.mix = 1.0f;
    }

    // Stops inside the 1440-step ramp, with the mix at 700 / 1440 ≈ 0.49.
    const auto before = renderMixProbe (plain, 700);
    const auto beforeInterrupted = renderMixProbe (interrupted, 700);
    interrupted.reset();

    const auto after = renderMixProbe (plain, 900);
    const auto afterInterrupted = renderMixProbe (interrupted, 900);

    EXPECT_EQ (before, beforeInterrupted);
    EXPECT_EQ (after, afterInterrupted) << "reset() disturbed the mix ramp";
    // 740 steps remain. A restarted ramp would not arrive within the 900 samples, and one that was
    // snapped by reset() would be there at step 1.
    EXPECT_EQ (rampLengthOf (afterInterrupted, 1.0f), 1440 - 700) << "ramp did not continue after reset()";
}

TEST (ModEngineRamp, AnUlpOfParameterJitterDoesNotRestartTheRamp)
{
    ModEngine engine;
    prepareEngine (engine, mixProbeParams (0.5f));

    engine.params.mix = std::nextafter (0.5f, 1.0f);
    // Longer than the 1440 steps of a ramp, so a ramp started by the jitter would have ended on
    // the new value by the last sample.
    const auto mixes = renderMixProbe (engine, 1600);
    EXPECT_EQ (mixes.back(), 0.5f) << "a target one ulp away replaced the ramp target";
}

//==============================================================================
TEST (ModEngineRate, LocksToHostTempoOnlyWithAUsableTransport)
{
    constexpr int n = 480;

    // The synced rate is bpm / 60 times the cycles per beat, and the start phase is the position
    // times the same factor. "1/8T" at 90 BPM runs 1.5 · 3 = 4.5 Hz, and position 1.0 gives phase
    // 3.0. "1/32" at 240 BPM would be 4 · 8 = 32 Hz before the clamp. If the tempo, position or
    // division is unusable, the free rate of 0.5 Hz runs from phase 0.
    const struct
    {
        int division;
        double bpm;
        bool hasPpq;
        double ppq;
        bool synced;
        double rateHz;
        double startPhase;
    } cases[] = {
        { 3, 120.0, true, 2.5, true, 2.0, 2.5 },     // "1/4": the block starts at the host position
        { 1, 120.0, true, 6.0, true, 0.5, 1.5 },     // "1/1": four beats per cycle
        { 6, 90.0, true, 1.0, true, 4.5, 3.0 },      // "1/8T"
        { 8, 240.0, true, 0.0, true, 10.0, 0.0 },    // "1/32" at 240 BPM is clamped to 10 Hz
        { 3, 120.0, true, -1.0, true, 2.0, 4095.0 }, // negative positions wrap into [0, 4096)
        { 3, 120.0, true, 4096.5, true, 2.0, 0.5 },
        { 3, 1.0, true, 2.5, false, 0.5, 0.0 }, // tempo limits are exclusive
        { 3, 1000.0, true, 2.5, false, 0.5, 0.0 },
        { 3, 120.0, false, 2.5, false, 0.5, 0.0 }, // no position
        { 0, 120.0, true, 2.5, false, 0.5, 0.0 },  // "Off"
        { 9, 120.0, true, 2.5, false, 0.5, 0.0 },  // unknown index runs free
    };

    for (const auto& c : cases)
    {
        auto p = makeParams (EffectType::Tremolo, 0.5f, 1.0f);
        p.syncDivision = c.division;
        p.rateHz = 0.5f;

        ModEngine engine;
        prepareEngine (engine, p);

        TransportInfo t;
        t.bpm = c.bpm;
        t.hasPpqPosition = c.hasPpq;
        t.ppqPosition = c.ppq;

        auto block = noise (2, n);
        engine.process (block, t, false);

        const auto d = engine.getDisplay();
        // The display shows the phase reached at the end of the block: from 2.5 at 2 Hz, 480
        // samples add 0.02 and give 2.52.
        const auto expectedPhase = c.startPhase + n * c.rateHz / 48000.0;
        EXPECT_EQ (d.synced, c.synced) << "wrong sync decision for division " << c.division << " at " << c.bpm
                                       << " BPM";
        EXPECT_NEAR (d.phaseCycles, expectedPhase, 1.0e-3) << "wrong phase after a block, division " << c.division;
        EXPECT_NEAR (d.lfoPeriodSeconds, 1.0 / c.rateHz, 1.0e-4) << "wrong LFO rate, division " << c.division;
    }
}

TEST (ModEngineRate, SyncedPhaseIsReanchoredAtEveryBlock)
{
    auto p = makeParams (EffectType::Chorus, 0.5f, 0.5f);
    // Two beats per cycle, so the helper's argument is a beat position here and the phase is half
    // of it: 3.0 gives 1.5 and 100.25 gives 50.125.
    p.syncDivision = (int32_t) SyncDivision::Half;

    ModEngine engine;
    prepareEngine (engine, p);

    for (const auto ppq : { 8.0, 3.0, 100.25 }) // jumps, as after a loop or a relocation
    {
        auto block = noise (2, 1);
        auto t = pinnedPhase (ppq);
        engine.process (block, t, false);
        EXPECT_NEAR (engine.getDisplay().phaseCycles, ppq / 2.0 + 1.0 / 24000.0, 1.0e-4)
            << "phase not taken from position " << ppq;
    }
}

TEST (ModEngineRate, NonFiniteRateOrPositionNeverLeavesThePhaseNonFinite)
{
    // A block at 0.5 Hz, then `badBlocks` blocks with the bad rate or transport, then good ones again.
    // The phase must stay finite in [0, 4096), keep walking at the last sound rate, and the LFO must
    // move again afterwards.
    constexpr int n = 480;
    const auto nanD = std::numeric_limits<double>::quiet_NaN();
    const auto infD = std::numeric_limits<double>::infinity();
    const auto nanF = std::numeric_limits<float>::quiet_NaN();
    // Cycles per sample at the free rate of 0.5 Hz; one block of 480 samples adds 0.005.
    const auto inc = 0.5 / 48000.0;

    // An unusable position still leaves a usable tempo, so the phase continues from 0.005 at the
    // synced rate: 2 Hz adds 0.02, and "1/32" adds 0.1 at the 10 Hz clamp. 1e308 is finite but
    // overflows when multiplied by 8. Adding 4096 to −1e-20 rounds to 4096 itself, which is
    // outside the range, so that position has to count as phase 0.
    const struct
    {
        const char* what;
        int division;
        float rateHz;
        double ppq;
        double phaseAfterBad;
    } cases[] = {
        { "NaN free rate", 0, nanF, 0.0, 2 * n * inc }, // the last sound increment goes on
        { "NaN host position", 3, 0.5f, nanD, n * inc + n * 2.0 / 48000.0 },
        { "infinite host position", 3, 0.5f, infD, n * inc + n * 2.0 / 48000.0 },
        { "host position overflowing the division", 8, 0.5f, 1.0e308, n * inc + n * 10.0 / 48000.0 },
        { "tiny negative host position", 3, 0.5f, -1.0e-20, n * 2.0 / 48000.0 },
    };

    for (const auto& c : cases)
    {
        auto p = makeParams (EffectType::Tremolo, 1.0f, 1.0f);
        ModEngine engine;
        prepareEngine (engine, p);

        auto first = noise (2, n);
        // Runs free with the default transport, so a valid phase and increment exist before the
        // bad values arrive.
        engine.process (first, TransportInfo {}, false);

        engine.params.syncDivision = c.division;
        engine.params.rateHz = c.rateHz;
        TransportInfo bad;
        // The tempo is good in each case, so only the position or the free rate is at fault. With
        // division 0 the transport is not used for the rate.
        bad.bpm = 120.0;
        bad.hasPpqPosition = true;
        bad.ppqPosition = c.ppq;

        auto block = noise (2, n);
        engine.process (block, bad, false);

        const auto d = engine.getDisplay();
        ASSERT_TRUE (std::isfinite (d.phaseCycles) && d.phaseCycles >= 0.0f && d.phaseCycles < 4096.0f)
            << c.what << ": the phase left [0, 4096): " << d.phaseCycles;
        EXPECT_NEAR (d.phaseCycles, c.phaseAfterBad, 1.0e-4) << c.what << ": the phase did not keep walking";
        EXPECT_TRUE (std::isfinite (d.lfoLeft) && std::isfinite (d.lfoPeriodSeconds))
            << c.what << ": non-finite display";

        for (int i = 0; i < n; ++i)
            ASSERT_TRUE (std::isfinite (block.getSample (0, i))) << c.what << ": non-finite output at " << i;

        // Back to a sound rate: the LFO sweeps again over a second at 2 Hz.
        engine.params.syncDivision = 0;
        engine.params.rateHz = 2.0f;
        // Both start outside the LFO's range of −1 to 1, so the first reading replaces them.
        float lo = 2.0f, hi = -2.0f;

        // 100 blocks of 480 samples make one second, or two full cycles at 2 Hz. The display is
        // read once per block, every 0.02 cycle, so the swing may fall a little short of 2.
        for (int b = 0; b < 100; ++b)
        {
            auto more = noise (2, n);
            engine.process (more, TransportInfo {}, false);
            lo = juce::jmin (lo, engine.getDisplay().lfoLeft);
            hi = juce::jmax (hi, engine.getDisplay().lfoLeft);
        }

        EXPECT_GT (hi - lo, 1.9f) << c.what << ": the LFO stood still after the bad block";
    }
}

TEST (ModEngineRate, FreeLfoRestartsWhenPlaybackStarts)
{
    ModEngine engine;
    prepareEngine (engine, makeParams (EffectType::Phaser, 0.5f, 0.5f));

    const auto inc = 0.5 / 48000.0;
    // Only the change from stopped to playing sets the phase back to 0. Continued playback goes on
    // from 0.005 to 0.01, and stopping lets it run on to 0.015 until the next start.
    const struct
    {
        bool playing;
        double phaseAfter;
    } steps[] = {
        { false, 480 * inc }, { true, 480 * inc }, { true, 960 * inc }, { false, 1440 * inc }, { true, 480 * inc },
    };

    for (const auto& s : steps)
    {
        auto block = noise (2, 480);
        // The transport has no host position, so the LFO runs free; a synced one would take its
        // phase from the host instead.
        TransportInfo t;
        t.isPlaying = s.playing;
        engine.process (block, t, false);
        EXPECT_NEAR (engine.getDisplay().phaseCycles, s.phaseAfter, 1.0e-6)
            << "wrong phase with playing = " << s.playing;
    }
}

//==============================================================================
TEST (ModEngineTremolo, GainFollowsTheLfoDepthMixAndStereoOffset)
{
    // Gain is 1 − mix · depth · (1 − LFO) / 2. At LFO −1 a depth of 0.4 gives 0.6, and full depth
    // at half mix gives 0.5. The stereo offset is added to the right channel's phase: 90° on phase
    // 0 reads the right LFO at 0.25, where it is +1, while the left stays at 0 with gain 0.5.
    const struct
    {
        double phase;
        float depth, mix, stereo, gainL, gainR;
    } cases[] = {
        { 0.25, 1.0f, 1.0f, 0.0f, 1.0f, 1.0f },                                           // LFO +1: unity
        { 0.75, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f },                                           // LFO −1: 1 − depth
        { 0.75, 0.4f, 1.0f, 0.0f, 0.6f, 0.6f },   { 0.75, 1.0f, 0.5f, 0.0f, 0.5f, 0.5f }, // half dry
        { 0.25, 1.0f, 1.0f, 180.0f, 1.0f, 0.0f },                                         // 180°: auto-pan
        { 0.0, 1.0f, 1.0f, 90.0f, 0.5f, 1.0f }, // right leads by a quarter cycle
    };

    for (const auto& c : cases)
    {
        auto p = makeParams (EffectType::Tremolo, c.depth, c.mix);
        p.lfoShape = (int32_t) LfoShape::Triangle;
        p.syncDivision = (int32_t) SyncDivision::Quarter;
        p.stereoPhaseDegrees = c.stereo;

        ModEngine engine;
        prepareEngine (engine, p);
        auto dc = makeSignal (2, 4, [] (int, int) { return 1.0f; });
        render (engine, dc, 1, pinnedPhase (c.phase));

        EXPECT_NEAR (dc.getSample (0, 3), c.gainL, 1.0e-6f) << "incorrect left gain at phase " << c.phase;
        EXPECT_NEAR (dc.getSample (1, 3), c.gainR, 1.0e-6f) << "incorrect right gain at phase " << c.phase;

        const auto d = engine.getDisplay();
        // The displayed gain is that of the wet signal alone, so the mix is taken out again: an
        // output gain of 0.5 at half mix means a wet gain of 1 − 0.5 / 0.5 = 0.
        EXPECT_NEAR (d.tremoloGainLeft, 1.0f - (1.0f - c.gainL) / c.mix, 1.0e-6f) << "display gain includes mix";
    }
}

TEST (ModEngineDisplay, PublishesTheLawsBelongingToTheLeftLfo)
{
    // The chorus delay is 9 ms + 4 ms · depth · LFO, so depth 0.5 at −1 gives 7 ms. The phaser
    // centre is 600 Hz · 2^(2.2 · depth · LFO), with exponent −1.1 in the same case. Both values
    // are published whatever the type is: the phaser row shows the chorus law at rest, and the
    // delay rows show a centre.
    const struct
    {
        EffectType type;
        double phase;
        float depth, delayMs;
        double centreHz;
    } cases[] = {
        { EffectType::Flanger, 0.25, 1.0f, 5.5f, 600.0 * std::pow (2.0, 2.2) },
        { EffectType::Flanger, 0.75, 1.0f, 0.5f, 600.0 * std::pow (2.0, -2.2) },
        { EffectType::Chorus, 0.25, 1.0f, 13.0f, 600.0 * std::pow (2.0, 2.2) },
        { EffectType::Chorus, 0.75, 0.5f, 7.0f, 600.0 * std::pow (2.0, -1.1) },
        { EffectType::Phaser, 0.5, 1.0f, 9.0f, 600.0 },
    };

    for (const auto& c : cases)
    {
        auto p = makeParams (c.type, c.depth, 1.0f);
        p.lfoShape = (int32_t) LfoShape::Triangle;
        p.syncDivision = (int32_t) SyncDivision::Quarter;

        ModEngine engine;
        prepareEngine (engine, p);
        auto block = noise (2, 1);
        engine.process (block, pinnedPhase (c.phase), false);

        const auto d = engine.getDisplay();
        EXPECT_NEAR (d.delayMs, c.delayMs, 1.0e-3f) << "incorrect delay display for type " << (int) c.type;
        // The display must hold the LFO value used for the processed sample. One sample later the
        // Triangle would have moved by 4 / 24000, which at the upper peak shifts the centre by
        // about 0.7 Hz, far beyond this tolerance.
        EXPECT_NEAR (d.phaserCentreHz, c.centreHz, 1.0e-3) << "incorrect centre display for type " << (int) c.type;
        EXPECT_TRUE (d.synced);
        EXPECT_NEAR (d.lfoPeriodSeconds, 0.5f, 1.0e-6f);
    }
}

//==============================================================================
TEST (ModEngineZeroMix, PassesAudioUntouchedWhileDelayAndPhaseRun)
{
    ModEngine engine;
    // Strong feedback would be audible at once if any wet signal leaked into the output.
    prepareEngine (engine, makeParams (EffectType::Flanger, 0.0f, 0.0f, 0.9f));

    const auto input = noise (2, 4096);
    auto output = input;
    render (engine, output, 64);

    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (firstDifference (input, output, c), -1) << "zero mix changed channel " << c;

    EXPECT_NEAR (engine.getDisplay().phaseCycles, 4096 * 0.5 / 48000.0, 1.0e-6)
        << "phase stood still in the passthrough";

    // The lines kept filling: a wet mix now reads the passthrough's audio at once.
    engine.params = makeParams (EffectType::Chorus, 0.0f, 1.0f);
    // With silent input the dry part adds nothing. 64 samples are fewer than the 432 of the chorus
    // delay, so each one reads audio stored during the passthrough.
    auto silence = makeSignal (2, 64, [] (int, int) { return 0.0f; });
    engine.process (silence, {}, false);

    // The mix starts its 1440-step ramp from 0 with this block, so sample i carries (i + 1) / 1440
    // of the input 432 samples earlier.
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR (silence.getSample (1, i), (float) (i + 1) / 1440.0f * input.getSample (1, 4096 - 432 + i), 1.0e-6f)
            << "stale delay line after the passthrough at sample " << i;
}

TEST (ModEngineZeroMix, TakesThePassthroughOnlyAfterTheRampEnds)
{
    ModEngine engine;
    prepareEngine (engine, makeParams (EffectType::Chorus, 0.5f, 1.0f));

    // Fills the delay lines with noise from another seed, so that the wet signal during the ramp
    // cannot be mistaken for the dry input.
    auto warmUp = noise (2, 2048, 7);
    render (engine, warmUp, 64);

    engine.params.mix = 0.0f;
    const auto input = noise (2, 4096, 8);
    auto output = input;
    render (engine, output, 64);

    // The ramp's 1440th step falls in the 23rd block; the passthrough starts with the 24th.
    EXPECT_NE (output.getSample (0, 1000), input.getSample (0, 1000)) << "mix fell to zero before the ramp ended";

    // 1440 / 64 = 22.5, so the ramp ends halfway through a block and exact output is required only
    // from sample 1472.
    for (int i = 23 * 64; i < 4096; ++i)
        ASSERT_EQ (output.getSample (0, i), input.getSample (0, i)) << "passthrough not exact at sample " << i;
}

//==============================================================================
TEST (ModEngineBypass, LeavesAudioBitIdenticalWhileStateAdvances)
{
    for (int type = 0; type < 4; ++type)
    {
        // Feedback, a moving LFO and the smoothed Random shape give each type state that would
        // drift apart if bypass skipped any of it.
        auto p = makeParams ((EffectType) type, 0.8f, 0.7f, 0.6f);
        p.lfoShape = (int32_t) LfoShape::Random;
        p.rateHz = 3.0f;

        ModEngine bypassedFirst, neverBypassed;
        prepareEngine (bypassedFirst, p);
        prepareEngine (neverBypassed, p);

        const auto input = noise (2, 2048, 11);
        auto bypassedOut = input;
        auto processedOut = input;
        // Bypassed from the very first block, so there is no fade from processed audio and the
        // output can be compared from sample 0.
        render (bypassedFirst, bypassedOut, 256, {}, true);
        render (neverBypassed, processedOut, 256, {}, false);

        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (firstDifference (input, bypassedOut, c), -1) << "bypass changed audio, type " << type;

        // Exact equality, since both engines must have gone through the same phase steps.
        EXPECT_EQ (bypassedFirst.getDisplay().phaseCycles, neverBypassed.getDisplay().phaseCycles) << "type " << type;
        EXPECT_EQ (bypassedFirst.getDisplay().lfoLeft, neverBypassed.getDisplay().lfoLeft) << "type " << type;

        // Every state ran as usual, so the next processed blocks match exactly (switched back
        // at once, without the fade from the input, so that every sample compares).
        bypassedFirst.setCrossfadesEnabled (false);
        auto a = noise (2, 2048, 12);
        auto b = a;
        render (bypassedFirst, a, 256);
        render (neverBypassed, b, 256);

        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (firstDifference (a, b, c), -1) << "bypass did not advance the state of type " << type;
    }
}

TEST (ModEngineBypass, WithLoCutGivesBackTheInputUpToRounding)
{
    for (int type = 0; type < 4; ++type)
    {
        auto p = makeParams ((EffectType) type, 1.0f, 1.0f, 0.5f);
        // With the lo-cut the signal is split into two bands and added together again, which costs
        // rounding. That is why this test allows 1e-6 where the one above asks for identical
        // samples. The 512-sample blocks are below the prepared size, so the split does run.
        p.loCutHz = 300.0f;

        ModEngine engine;
        prepareEngine (engine, p);

        const auto input = noise (2, 4096, 3);
        auto output = input;
        render (engine, output, 512, {}, true);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 4096; ++i)
                ASSERT_NEAR (output.getSample (c, i), input.getSample (c, i), 1.0e-6f)
                    << "type " << type << " sample " << i;
    }
}

//==============================================================================
TEST (ModEngineMono, FeedsTheRightDelayLineAndRightFeedbackPathFromTheLeft)
{
    {
        ModEngine engine;
        prepareEngine (engine, makeParams (EffectType::Chorus, 0.0f, 1.0f));

        // The engine first gets one channel and then two, without being prepared again in between.
        const auto mono = noise (1, 1000);
        auto work = mono;
        render (engine, work, 100);

        // Exactly one chorus delay long: the first sample reads mono sample 568 and the last reads
        // 999, so the silence itself is not heard back.
        auto silence = makeSignal (2, 432, [] (int, int) { return 0.0f; });
        engine.process (silence, {}, false);

        for (int i = 0; i < 432; ++i)
            ASSERT_EQ (silence.getSample (1, i), mono.getSample (0, 1000 - 432 + i))
                << "right line missed the mono input at " << i;
    }

    {
        auto p = makeParams (EffectType::Flanger, 0.5f, 0.8f, 0.9f);
        // With an offset the right LFO would read another delay, and the channels could not match.
        p.stereoPhaseDegrees = 0.0f;

        ModEngine monoEngine, stereoEngine;
        prepareEngine (monoEngine, p);
        prepareEngine (stereoEngine, p);

        auto mono = noise (1, 3000);
        // Both channels carry the mono signal, so this engine shows what the mono one should
        // produce on the left.
        auto stereo = makeSignal (2, 3000, [&] (int, int i) { return mono.getSample (0, i); });
        render (monoEngine, mono, 300);
        render (stereoEngine, stereo, 300);
        EXPECT_EQ (firstDifference (mono, stereo, 0), -1) << "mono output differs from the left of a stereo run";

        // Identical right feedback state: the right channel now rings exactly like the left.
        auto tail = makeSignal (2, 2000, [] (int, int) { return 0.0f; });
        monoEngine.process (tail, {}, false);
        // Without this check two silent channels would pass the comparison below.
        EXPECT_GT (peak (tail, 1, 0, 2000), 1.0e-3f);

        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ (tail.getSample (1, i), tail.getSample (0, i))
                << "right feedback path did not run in mono, sample " << i;
    }
}

//==============================================================================
TEST (ModEngineBlocks, SameOutputForAnyBlockSize)
{
    // The cases cover all four types and shapes, feedback of both signs and the lo-cut on and off,
    // so that each kind of stored state has to survive a block boundary unchanged.
    const struct
    {
        EffectType type;
        LfoShape shape;
        float feedback, loCut;
        int stages;
    } cases[] = {
        { EffectType::Chorus, LfoShape::Sine, 0.0f, 0.0f, 1 },
        { EffectType::Flanger, LfoShape::Triangle, 0.8f, 0.0f, 1 },
        { EffectType::Phaser, LfoShape::Random, -0.6f, 0.0f, 3 },
        { EffectType::Phaser, LfoShape::Square, 0.7f, 100.0f, 0 },
        { EffectType::Tremolo, LfoShape::Square, 0.0f, 150.0f, 1 },
        { EffectType::Chorus, LfoShape::Random, 0.0f, 300.0f, 1 },
    };

    for (const auto& c : cases)
    {
        auto p = makeParams (c.type, 0.8f, 0.7f, c.feedback);
        p.lfoShape = (int32_t) c.shape;
        p.loCutHz = c.loCut;
        p.phaserStagesIndex = c.stages;
        // At 3 Hz half a cycle is 8000 samples, so the Square and Random shapes step inside the
        // second reference block and not at a boundary.
        p.rateHz = 3.0f;

        const auto input = noise (2, 3 * maxBlock, 5);

        ModEngine reference;
        prepareEngine (reference, p);
        auto expected = input;
        render (reference, expected, maxBlock);

        // 12288 is not a multiple of 7, so that run also ends with a short block, of 3 samples.
        for (const auto blockSize : { 1, 7, 64, 512 })
        {
            ModEngine engine;
            prepareEngine (engine, p);
            auto actual = input;
            render (engine, actual, blockSize);

            for (int ch = 0; ch < 2; ++ch)
                EXPECT_EQ (firstDifference (expected, actual, ch), -1)
                    << "type " << (int) c.type << " differs with " << blockSize << "-sample blocks, channel " << ch;
        }
    }
}

TEST (ModEngineBlocks, SwitchingTypeReadsCurrentAudioAtOnce)
{
    for (const auto from : { EffectType::Tremolo, EffectType::Phaser, EffectType::Flanger })
    {
        ModEngine engine;
        // Fully wet from the start, so the later change to a fully wet chorus leaves the mix alone
        // and no ramp scales the samples compared below.
        prepareEngine (engine, makeParams (from, 0.0f, 1.0f));

        const auto input = noise (2, 2000);
        auto work = input;
        // None of these types is the chorus, yet each must keep writing its input to the delay
        // lines. Otherwise the chorus would start on silence or on old audio.
        render (engine, work, 500);

        // A hard switch, so the chorus alone is heard (a fade runs the chorus on the same state).
        engine.setCrossfadesEnabled (false);
        engine.params = makeParams (EffectType::Chorus, 0.0f, 1.0f);
        auto silence = makeSignal (2, 432, [] (int, int) { return 0.0f; });
        engine.process (silence, {}, false);

        // At depth 0 the chorus reads 432 samples back, so it must play input samples 1568 to 1999
        // unchanged.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 432; ++i)
                ASSERT_EQ (silence.getSample (c, i), input.getSample (c, 2000 - 432 + i))
                    << "chorus after type " << (int) from << " read stale audio at sample " << i;
    }
}

//==============================================================================
TEST (ModEngineLoCut, KeepsLowsDryWhileHighsAreModulated)
{
    // The ratio is the quietest window over the loudest: 1 means no tremolo and 0 means full
    // tremolo. The last row repeats the 50 Hz tone without the lo-cut, which shows that the split
    // is what protects it in the first row.
    const struct
    {
        double hz;
        float loCut;
        float minEnvelopeRatio, maxEnvelopeRatio;
    } cases[] = {
        { 50.0, 200.0f, 0.9f, 1.0f },   // below the crossover: almost unmodulated
        { 2000.0, 200.0f, 0.0f, 0.2f }, // above it: fully modulated
        { 50.0, 0.0f, 0.0f, 0.2f },     // without lo-cut the lows are modulated too
    };

    for (const auto& c : cases)
    {
        auto p = makeParams (EffectType::Tremolo, 1.0f, 1.0f);
        p.loCutHz = c.loCut;
        p.rateHz = 2.0f;

        ModEngine engine;
        prepareEngine (engine, p);
        auto signal = sine (2, 48000, c.hz);
        render (engine, signal, 512);

        // Envelope in 20 ms windows over the last half second (one full LFO cycle).
        float lowest = 1.0e9f, highest = 0.0f;

        // The first half second is skipped so that the filters can settle. A window of 960 samples
        // holds one whole period at 50 Hz, so its peak follows the envelope and not the wave
        // itself.
        for (int start = 24000; start + 960 <= 48000; start += 960)
        {
            const auto e = peak (signal, 0, start, 960);
            lowest = juce::jmin (lowest, e);
            highest = juce::jmax (highest, e);
        }

        const auto ratio = lowest / highest;
        EXPECT_GE (ratio, c.minEnvelopeRatio) << c.hz << " Hz modulated too much with lo-cut " << c.loCut;
        EXPECT_LE (ratio, c.maxEnvelopeRatio) << c.hz << " Hz not modulated with lo-cut " << c.loCut;
    }
}

TEST (ModEngineLoCut, IsSkippedForBlocksLongerThanPrepared)
{
    // The limit is the prepared block size, but at least one sample: prepared for 0, a block of 1
    // is still split and a block of 2 is not.
    const struct
    {
        int preparedMax, blockSize;
        bool split;
    } cases[] = {
        { 64, 64, true },
        { 64, 65, false },
        { 0, 1, true },
        { 0, 2, false },
    };

    for (const auto& c : cases)
    {
        auto p = mixProbeParams (1.0f);
        p.loCutHz = 200.0f;

        ModEngine engine;
        prepareEngine (engine, p, 48000.0, c.preparedMax);

        // DC is all low band: with the split it passes dry, without it the tremolo (gain ≈ 0) eats it.
        const auto length = c.blockSize * (9600 / c.blockSize);
        auto dc = makeSignal (2, length, [] (int, int) { return 1.0f; });
        // Within a block the LFO moves on from −1, but over 65 samples only by about 65 · 4 /
        // 24000 ≈ 0.011. That is a gain of about 0.005, well under the 0.05 allowed below.
        render (engine, dc, c.blockSize, pinnedPhase (0.75));
        const auto last = dc.getSample (0, length - 1);

        if (c.split)
            EXPECT_NEAR (last, 1.0f, 0.02f)
                << "no lo-cut for " << c.blockSize << "-sample blocks prepared for " << c.preparedMax;
        else
            EXPECT_LT (last, 0.05f) << "lo-cut ran on a block longer than the prepared " << c.preparedMax;
    }
}

//==============================================================================
TEST (ModEngineNonFinite, EveryTypeRecoversWithinOneDelayLength)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    constexpr int badStart = 5000, badEnd = 5064;

    for (int type = 0; type < 4; ++type)
    {
        for (const auto loCut : { 0.0f, 200.0f })
        {
            // Feedback is on because a non-finite value that enters the loop could circulate there
            // for good.
            auto p = makeParams ((EffectType) type, 0.7f, 0.6f, 0.5f);
            p.loCutHz = loCut;

            ModEngine engine;
            prepareEngine (engine, p);

            auto signal = noise (2, 48000);

            for (int i = badStart; i < badEnd; ++i)
            {
                // The left channel alternates NaN and −infinity while the right gets +infinity, so
                // both kinds and both signs are tried.
                signal.setSample (0, i, i % 2 == 0 ? nan : -inf);
                signal.setSample (1, i, inf);
            }

            render (engine, signal, 512);

            // 5064 + 1448 = 6512 at 48 kHz. By then the delay line has been written over once, so
            // no bad sample can still be read from it.
            const auto recovered = badEnd + engine.getDelayLength();

            for (int c = 0; c < 2; ++c)
            {
                for (int i = 0; i < 48000; ++i)
                {
                    // The bad stretch and the delay length after it are left out, because the bad
                    // input may still reach the output there.
                    if (i < badStart || i >= recovered)
                    {
                        ASSERT_TRUE (std::isfinite (signal.getSample (c, i)))
                            << "type " << type << " lo-cut " << loCut << ": non-finite output at sample " << i
                            << ", channel " << c;
                    }
                }

                // Finite output alone could also be silence, so the end of the run must still
                // carry signal.
                EXPECT_GT (peak (signal, c, 40000, 8000), 0.1f)
                    << "type " << type << " lo-cut " << loCut << " fell silent";
            }
        }
    }
}

TEST (ModEngineLfo, SquareAndRandomStepsGetTwoMillisecondEdges)
{
    // From the reset state 0, a one-pole with a 2 ms time constant reaches 1 − 1/e after 96
    // samples at 48 kHz; Sine and Triangle are used raw.
    const struct
    {
        LfoShape shape;
        double phase;
        float lfoAfter96;
    } cases[] = {
        { LfoShape::Square, 0.25, 0.6321f },
        { LfoShape::Random, 0.25, 0.6321f * lfoValue (LfoShape::Random, 0.25) },
        { LfoShape::Sine, 0.25, 1.0f },
        { LfoShape::Triangle, 0.75, -1.0f },
    };

    for (const auto& c : cases)
    {
        auto p = makeParams (EffectType::Tremolo, 1.0f, 1.0f);
        p.lfoShape = (int32_t) c.shape;
        p.syncDivision = (int32_t) SyncDivision::Quarter;

        ModEngine engine;
        prepareEngine (engine, p);
        // 0.002 · 48000 = 96 samples, exactly one time constant.
        auto dc = makeSignal (2, 96, [] (int, int) { return 1.0f; });
        render (engine, dc, 1, pinnedPhase (c.phase));

        EXPECT_NEAR (engine.getDisplay().lfoLeft, c.lfoAfter96, 2.0e-3f)
            << "wrong shape smoothing for shape " << (int) c.shape;
        // At full depth and mix the gain is 0.5 + 0.5 · LFO. The Square case gives about 0.816 at
        // the 96th sample, where an unsmoothed LFO would already give 1.
        EXPECT_NEAR (dc.getSample (0, 95), 1.0f - (0.5f - 0.5f * c.lfoAfter96), 2.0e-3f)
            << "tremolo did not use the smoothed LFO";
    }
}
