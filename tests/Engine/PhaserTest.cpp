/*
 * Tests the phaser two ways: by rendering signals through ModEngine, and by calling
 * PhaserResponse, which computes the gain curve directly. The two meet in one test that measures
 * rendered sines against the model, while a std::complex formula checks the model's own
 * arithmetic. Depth 0 holds the all-pass centre at 600 Hz so that notches stay still; depth 1 lets
 * the LFO sweep it. In PhaserResponse, pointAt prepares a frequency, power or powers gives the
 * squared gain there and powerToDb converts it; magnitudeDb must give the same result in one call.
 * A new engine is prepared for each case, so no filter state carries over.
 */
#include "EngineTestSupport.h"

#include "Engine/PhaserResponse.h"
#include "Engine/Simd/SinePair.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

using namespace kavrel::test;

namespace
{
    // The index is not the stage count: 0, 1, 2 and 3 stand for 4, 6, 8 and 12 stages, as the
    // tables below pair them.
    ModParams phaserParams (int stagesIndex, float depth, float mix, float feedback = 0.0f)
    {
        auto p = makeParams (EffectType::Phaser, depth, mix, feedback);
        p.phaserStagesIndex = stagesIndex;
        return p;
    }

    // Magnitude of the DFT of channel 0 at hz.
    double magnitudeAt (const juce::AudioBuffer<float>& b, double hz, double sampleRate = 48000.0)
    {
        std::complex<double> sum;

        // The sum runs over the whole buffer without window or scaling, so a lone unit impulse
        // reads 1.0 at any frequency. The response must have died away before the buffer ends, or
        // the cut tail would bend the result.
        for (int i = 0; i < b.getNumSamples(); ++i)
            sum += (double) b.getSample (0, i)
                   * std::polar (1.0, -juce::MathConstants<double>::twoPi * hz * i / sampleRate);

        return std::abs (sum);
    }

    // Steady-state gain in dB of a sine through the engine (last half second of one second).
    double renderedGainDb (const ModParams& p, double hz)
    {
        ModEngine engine;
        prepareEngine (engine, p);
        auto signal = sine (1, 48000, hz);
        render (engine, signal, 512);
        // The first 24000 samples are left out so that the filters can settle. Dividing by 0.5
        // takes the test sine's amplitude as 0 dB, and the 1.0e-12 keeps a silent result finite,
        // at −240 dB.
        return 20.0 * std::log10 (peak (signal, 0, 24000, 24000) / 0.5 + 1.0e-12);
    }
}

TEST (Phaser, AtFullMixWithoutFeedbackKeepsTheSpectrumMagnitude)
{
    for (int stagesIndex = 0; stagesIndex < 4; ++stagesIndex)
    {
        ModEngine engine;
        prepareEngine (engine, phaserParams (stagesIndex, 0.0f, 1.0f));

        auto response = impulse (1, 8192, 0);
        render (engine, response, 512);

        // An untouched impulse also has a flat spectrum, so the magnitude check alone would pass a
        // bypassed effect. With four stages at 600 Hz the coefficient is about 0.924 and the first
        // output sample about 0.924^4 = 0.73.
        EXPECT_LT (response.getSample (0, 0), 0.99f) << "phaser did nothing with stages index " << stagesIndex;

        // 248.5, 600 and 1445 Hz are where notches appear at half mix. At full mix there is no dry
        // signal to cancel against, so they must be flat too.
        for (const auto hz : { 30.0, 100.0, 248.5, 600.0, 1445.0, 3000.0, 9000.0, 20000.0 })
            EXPECT_NEAR (magnitudeAt (response, hz), 1.0, 1.0e-3)
                << "not all-pass at " << hz << " Hz, stages index " << stagesIndex;
    }
}

TEST (Phaser, NotchesWhereTheChainShiftsByOddHalfTurns)
{
    // One stage shifts by about −2·atan(f / 600). At 248.5 Hz that is −45°, so four stages give
    // −180° and cancel the dry half; at 1445 Hz it is −135°, giving −540°. Six stages at 300 Hz
    // reach about −319°, which costs only some 0.6 dB.
    const struct
    {
        int stagesIndex;
        double hz;
        bool notch;
    } cases[] = {
        { 1, 600.0, true },                                             // 6 × −90° = −540°
        { 1, 300.0, false }, { 1, 1200.0, false }, { 0, 600.0, false }, // 4 × −90° = −360°: in phase
        { 0, 248.5, true },  { 0, 1445.0, true },
    };

    for (const auto& c : cases)
    {
        const auto p = phaserParams (c.stagesIndex, 0.0f, 0.5f);
        const auto gain = renderedGainDb (p, c.hz);

        if (c.notch)
            EXPECT_LT (gain, -30.0) << "no notch at " << c.hz << " Hz with stages index " << c.stagesIndex;
        else
            EXPECT_GT (gain, -6.0) << "unexpected notch at " << c.hz << " Hz with stages index " << c.stagesIndex;
    }
}

TEST (Phaser, RefreshesCoefficientsEverySixteenSamplesAcrossBlocks)
{
    // A direct model: coefficients taken on samples 1, 17, 33, … from the LFO of that sample.
    constexpr int n = 2000;
    const auto input = noise (2, n, 21);
    const auto sampleRate = 48000.0;
    // The 10 is the LFO rate in Hz and has to match p.rateHz below. Over 2000 samples the phase
    // reaches only about 0.42, or 0.67 with the right channel's offset, so it needs no wrapping.
    const auto increment = 10.0 / sampleRate;

    juce::AudioBuffer<float> expected (2, n);

    for (int c = 0; c < 2; ++c)
    {
        // One state per stage, four for stages index 0. Both channels start from cleared states
        // and phase 0.
        float states[4] = {};
        float a = 0.0f;
        double phase = 0.0;

        for (int i = 0; i < n; ++i)
        {
            if (i % 16 == 0)
            {
                // The right channel runs a quarter cycle ahead of the left.
                const auto lfo = lfoValue (LfoShape::Sine, phase + (c == 1 ? 0.25 : 0.0));
                // At full depth the sweep covers 2.2 octaves each way: 600 / 2^2.2 ≈ 130.6 Hz up
                // to 600 · 2^2.2 ≈ 2757 Hz. The limits of 20 Hz and about 22800 Hz below are
                // therefore not reached here.
                auto fc = (float) (std::pow (2.0, (double) lfo * 2.2 * 1.0f) * 600.0);
                fc = juce::jlimit (20.0f, (float) (sampleRate * 0.5 * 0.949999988079071), fc);
                const auto t = (float) std::tan ((double) fc * juce::MathConstants<double>::pi / sampleRate);
                a = (1.0f - t) / (1.0f + t);
            }

            auto x = input.getSample (c, i);

            for (auto& s : states)
            {
                // First-order all-pass with a single state: y takes the state left by the previous
                // sample, and s must be updated from the new y before x is overwritten for the
                // next stage.
                const auto y = s - a * x;
                s = x + a * y;
                x = y;
            }

            expected.setSample (c, i, x);
            phase += increment;
        }
    }

    // Sizes 1, 5, 17 and 333 do not line up with the 16-sample refresh, so the count has to carry
    // over between blocks. A count restarted at each block would still pass with 16 and 64.
    for (const auto blockSize : { 1, 5, 16, 17, 64, 333 })
    {
        auto p = phaserParams (0, 1.0f, 1.0f);
        p.rateHz = 10.0f;

        ModEngine engine;
        prepareEngine (engine, p);
        auto actual = input;
        render (engine, actual, blockSize);

        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (firstDifference (expected, actual, c), -1)
                << "coefficient timing off with " << blockSize << "-sample blocks";
    }
}

TEST (Phaser, FeedbackStaysBoundedAtEitherExtreme)
{
    // An all-pass chain has gain 1, so the loop gain is 0.95 and a steady tone at a resonance
    // could grow towards 1 / (1 − 0.95) = 20 times. Changing the sign moves the resonances to
    // other frequencies.
    for (const auto feedback : { 0.95f, -0.95f })
    {
        ModEngine engine;
        prepareEngine (engine, phaserParams (3, 1.0f, 1.0f, feedback));
        auto loud = noise (2, 96000);
        render (engine, loud, 512);
        EXPECT_LE (peak (loud, 0, 0, 96000), 4.0f) << "phaser feedback ran away with " << feedback;
    }
}

//==============================================================================
TEST (PhaserResponse, HasTheSixStageNotchAtSixHundredHertz)
{
    // At the centre each stage multiplies by −j. Six give −1, and 0.5 − 0.5 leaves nothing, hence
    // exactly the floor; four give +1 and leave the level unchanged.
    EXPECT_EQ (PhaserResponse (600.0, 6, 0.5f, 0.0f, 48000.0, 0.0).magnitudeDb (600.0), -120.0f)
        << "notch not at the floor";
    EXPECT_NEAR (PhaserResponse (600.0, 4, 0.5f, 0.0f, 48000.0, 0.0).magnitudeDb (600.0), 0.0f, 1.0e-4f);
}

TEST (PhaserResponse, FourStagesNotchNearTheExpectedFrequencies)
{
    const PhaserResponse response (600.0, 4, 0.5f, 0.0f, 48000.0, 0.0);

    // The ranges meet at 600 Hz, where four stages are back in phase, so each holds just one notch
    // and the search for the lowest point cannot settle on the other.
    for (const auto& [from, to, expected] :
         { std::tuple { 100.0, 600.0, 248.5 }, std::tuple { 600.0, 4000.0, 1445.0 } })
    {
        auto best = from;

        for (auto f = from; f < to; f += 0.05)
            if (response.magnitudeDb (f) < response.magnitudeDb (best))
                best = f;

        EXPECT_NEAR (best, expected, 1.0) << "notch misplaced between " << from << " and " << to << " Hz";
        EXPECT_LT (response.magnitudeDb (best), -40.0f);
    }
}

// Without feedback the model is exact. With feedback it leaves out the loop's one-sample delay,
// so the drawn curve is only a sketch there; that case is not compared.
TEST (PhaserResponse, MatchesTheRenderedPhaserWithoutFeedback)
{
    const struct
    {
        int stagesIndex, stages;
        float mix, feedback, loCut;
    } cases[] = {
        { 1, 6, 0.5f, 0.0f, 0.0f },  { 2, 8, 0.7f, 0.0f, 0.0f },   { 0, 4, 0.3f, 0.0f, 0.0f },
        { 3, 12, 0.5f, 0.0f, 0.0f }, { 1, 6, 0.5f, 0.0f, 250.0f },
    };

    for (const auto& c : cases)
    {
        auto p = phaserParams (c.stagesIndex, 0.0f, c.mix, c.feedback);
        p.loCutHz = c.loCut;
        // The 600 Hz centre is where the engine sits at depth 0, so the model must be given the
        // same value.
        const PhaserResponse model (600.0, c.stages, c.mix, c.feedback, 48000.0, c.loCut);

        for (const auto hz : { 100.0, 440.0, 1000.0, 2500.0, 7000.0 })
        {
            const auto modelDb = model.magnitudeDb (hz);

            // Close to a notch a tiny level error becomes a large one in dB: 0.001 on a gain of
            // 0.1 is under 0.1 dB, but on 0.01 it is about 0.8 dB. Deeper points are therefore
            // left out.
            if (modelDb > -20.0f)
            {
                EXPECT_NEAR (renderedGainDb (p, hz), modelDb, 0.3)
                    << "model disagrees at " << hz << " Hz, " << c.stages << " stages";
            }
        }
    }
}

TEST (PhaserResponse, StaysFiniteEverywhereAndIsNeutralOutsideTheBand)
{
    // The centres include both ends of the full-depth sweep (130.6 and 2757 Hz) and both frequency
    // limits (20 and 22800 Hz). Feedback −2.0 goes beyond the ±0.95 used elsewhere.
    for (const auto feedback : { -0.95f, 0.95f, -2.0f })
        for (const auto stages : { 4, 6, 8, 12 })
            for (const auto centre : { 20.0, 130.6, 600.0, 2757.0, 22800.0 })
            {
                const PhaserResponse response (centre, stages, 1.0f, feedback, 48000.0, 0.0);

                for (double f = 1.0; f < 24000.0; f += 7.0)
                    ASSERT_TRUE (std::isfinite (response.magnitudeDb (f)))
                        << "non-finite response at " << f << " Hz, feedback " << feedback << ", centre " << centre;

                EXPECT_EQ (response.magnitudeDb (0.0), 0.0f);
                EXPECT_EQ (response.magnitudeDb (-5.0), 0.0f);
                EXPECT_EQ (response.magnitudeDb (24000.0), 0.0f) << "Nyquist must not be evaluated";
            }

    EXPECT_EQ (PhaserResponse (600.0, 0, 1.0f, 0.0f, 48000.0, 0.0).magnitudeDb (600.0), 0.0f)
        << "no stages, no response";
}

TEST (PhaserResponse, LoCutBandPassesDry)
{
    const PhaserResponse response (600.0, 6, 0.5f, 0.0f, 48000.0, 2000.0);
    // Without the lo-cut, six stages would already shift 20 Hz by about 23°, and the equal mix
    // would read about −0.17 dB, outside this tolerance.
    EXPECT_NEAR (response.magnitudeDb (20.0), 0.0f, 0.05f) << "lows below the lo-cut are not dry";
}

namespace
{
    // The model written out with std::complex, term by term, as the reference for the hand-written
    // arithmetic. Returns the unfloored gain in dB.
    double referenceDb (double centreHz, int stages, double mix, double feedback, double sampleRate, double loCutHz,
                        double frequencyHz)
    {
        using Complex = std::complex<double>;
        constexpr double pi = 3.141592653589793;

        // The tangent places the −90° point of each stage exactly at centreHz despite the bilinear
        // warping. For 600 Hz at 48 kHz, t ≈ 0.0393 and a ≈ 0.924.
        const auto t = std::tan (pi * centreHz / sampleRate);
        const auto a = (1.0 - t) / (1.0 + t);
        const auto w = 2.0 * pi * frequencyHz / sampleRate;
        // z here is a delay of one sample, e^(−jω), not its inverse. It is 1 at 0 Hz and −1 at
        // Nyquist, which makes h1 equal 1 and −1 there.
        const Complex z { std::cos (-w), std::sin (-w) };
        const auto h1 = (z - a) / (1.0 - a * z);
        const auto h = std::pow (h1, stages) / (1.0 - feedback * std::pow (h1, stages));
        auto y = (1.0 - mix) + mix * h;

        // A lo-cut of 1 Hz or less counts as off. Otherwise a one-pole low-pass splits the band:
        // its part stays dry and the phaser acts only on the rest.
        if (loCutHz > 1.0)
        {
            const auto c = 1.0 - std::exp (-2.0 * pi * loCutHz / sampleRate);
            const auto lowPass = c / (1.0 - (1.0 - c) * z);
            y = y * (1.0 - lowPass) + lowPass;
        }

        return 20.0 * std::log10 (std::abs (y));
    }
} // namespace

// The graph evaluates the model thousands of times a frame, so it is written with plain arithmetic;
// it must still draw what the textbook formula gives.
TEST (PhaserResponse, AgreesWithTheComplexFormula)
{
    const struct
    {
        double centre;
        int stages;
        float mix, feedback;
        double loCut;
    } cases[] = {
        { 600.0, 6, 0.5f, 0.0f, 0.0f },   { 130.6, 4, 1.0f, 0.7f, 0.0f },  { 2757.0, 8, 0.7f, -0.5f, 0.0f },
        { 20.0, 12, 0.3f, 0.95f, 0.0f },  { 600.0, 6, 0.5f, 0.3f, 250.0 }, { 9000.0, 6, 1.0f, -0.95f, 2000.0 },
        { 22800.0, 4, 0.5f, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        const PhaserResponse model (c.centre, c.stages, c.mix, c.feedback, 48000.0, c.loCut);

        for (double f = 20.0; f < 23990.0; f *= 1.01)
        {
            // The float settings are widened, not retyped as doubles: 0.7f is about 1.2e-8 below
            // 0.7, enough to upset the 1.0e-9 comparison.
            const auto expected =
                referenceDb (c.centre, c.stages, (double) c.mix, (double) c.feedback, 48000.0, c.loCut, f);
            const auto point = PhaserResponse::pointAt (f, 48000.0);
            const auto exact = 10.0 * std::log10 (model.power (point));

            // Away from the floor the squared gain matches to rounding; the float result to its precision.
            if (expected > -100.0)
            {
                ASSERT_NEAR (exact, expected, 1.0e-9)
                    << "squared gain off at " << f << " Hz, centre " << c.centre << ", " << c.stages << " stages";
                ASSERT_NEAR (model.magnitudeDb (f), expected, 1.0e-4 + 1.0e-6 * std::abs (expected))
                    << "dB value off at " << f << " Hz, centre " << c.centre;
            }
            else
            {
                // Down here the gain is what remains of terms that nearly cancel, and magnitudeDb
                // also stops at −120 dB, so only the depth is checked.
                ASSERT_LE (model.magnitudeDb (f), -100.0f) << "deep notch lost at " << f << " Hz";
            }

            ASSERT_EQ (model.magnitudeDb (f), PhaserResponse::powerToDb (model.power (point)))
                << "the graph's path and magnitudeDb disagree at " << f << " Hz";
        }
    }
}

TEST (PhaserResponse, PowersOfManyPointsAreBitForBitThoseOfOnePoint)
{
    // At a 12000 Hz centre the coefficient is practically 0 and six stages become a six-sample
    // delay. At multiples of 8000 Hz the feedback denominator then falls to 1 − 0.95 = 0.05.
    const struct
    {
        double centre;
        int stages;
        float mix, feedback;
        double loCut;
    } cases[] = {
        { 600.0, 6, 0.5f, 0.0f, 0.0 },       { 130.6, 4, 1.0f, 0.7f, 0.0 },
        { 2757.0, 8, 0.7f, -0.5f, 120.0 },   { 20.0, 12, 0.3f, 0.95f, 0.0 },
        { 9000.0, 6, 1.0f, -0.95f, 2000.0 }, { 600.0, 0, 0.5f, 0.5f, 0.0 }, // no stages: neutral
        { 600.0, 6, 0.0f, 0.0f, 0.0 },                                      // dry
        { 12000.0, 6, 1.0f, 0.95f, 0.0 },                                   // the feedback denominator near its guard
    };

    // Frequencies across and outside the band (0 Hz, Nyquist and beyond are neutral points), and
    // counts that leave a remainder after the four-point steps.
    std::vector<PhaserResponse::Point> points;

    for (const auto f : { 0.0, -3.0, 24000.0, 30000.0 })
        points.push_back (PhaserResponse::pointAt (f, 48000.0));

    for (double f = 19.0; f < 23999.0; f *= 1.013)
        points.push_back (PhaserResponse::pointAt (f, 48000.0));

    // Each build of the vector steps: the baseline's two lanes, and four with AVX2 where the
    // processor has it.
    for (const auto baselineOnly : { true, false })
    {
        kavrel::engine::useBaselineKernelsOnly (baselineOnly);

        for (const auto& c : cases)
        {
            const PhaserResponse model (c.centre, c.stages, c.mix, c.feedback, 48000.0, c.loCut);

            // 12, 8 and 4 are whole four-point steps, 9 and 5 leave one point over, 3 and 1 are
            // remainder only, and 0 must write nothing.
            for (const auto count : { (int) points.size(), (int) points.size() - 1, 12, 9, 8, 5, 4, 3, 1, 0 })
            {
                // One extra element acts as a marker behind the results. A squared gain is never
                // negative, so −1 cannot be mistaken for a written value.
                std::vector<double> batch ((size_t) count + 1, -1.0);
                model.powers (points.data(), count, batch.data());

                for (int i = 0; i < count; ++i)
                {
                    const auto single = model.power (points[(size_t) i]);
                    // Comparing bytes is stricter than ==, which would treat 0.0 and −0.0 as
                    // equal.
                    ASSERT_EQ (std::memcmp (&batch[(size_t) i], &single, sizeof (double)), 0)
                        << "point " << i << " of " << count << ": " << batch[(size_t) i] << " against " << single
                        << " (centre " << c.centre << ", " << c.stages << " stages, feedback " << c.feedback
                        << (baselineOnly ? ", baseline build)" : ", this processor's build)");
                }

                EXPECT_EQ (batch[(size_t) count], -1.0) << "wrote past the " << count << " points";
            }
        }
    }

    // The loop already ends on false; this keeps later tests on the processor's own build even if
    // the loop's order changes.
    kavrel::engine::useBaselineKernelsOnly (false);
}

TEST (PhaserResponse, FloorsAtMinus120AndIsNeutralOutsideTheBand)
{
    EXPECT_EQ (PhaserResponse::powerToDb (0.0), -120.0f) << "silence not at the floor";
    // A power of 1.0e-20 would be −200 dB; the floor of −120 dB corresponds to 1.0e-12.
    EXPECT_EQ (PhaserResponse::powerToDb (1.0e-20), -120.0f) << "below the floor not clamped";
    EXPECT_EQ (PhaserResponse::powerToDb (1.0), 0.0f);
    EXPECT_NEAR (PhaserResponse::powerToDb (1.0e-10), -100.0f, 1.0e-5f);

    // Full mix with feedback 0.5 makes the neutral result meaningful: at 0 Hz and at Nyquist the
    // plain formula gives 1 / (1 − 0.5) = 2, a power of 4 instead of 1.
    const PhaserResponse model (600.0, 6, 1.0f, 0.5f, 48000.0, 0.0);

    for (const auto f : { 0.0, -5.0, 24000.0, 30000.0 })
    {
        const auto point = PhaserResponse::pointAt (f, 48000.0);
        EXPECT_FALSE (point.inBand) << f << " Hz counted as inside the band";
        EXPECT_EQ (model.power (point), 1.0) << f << " Hz outside the band not neutral";
    }

    EXPECT_EQ (PhaserResponse (600.0, 0, 1.0f, 0.0f, 48000.0, 0.0).power (PhaserResponse::pointAt (600.0, 48000.0)),
               1.0)
        << "no stages, no response";
}
