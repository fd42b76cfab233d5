// Audio through the built bundle as a DAW sends it, including blocks longer than announced.
#include "HostHarness.h"

#include <gtest/gtest.h>

namespace
{
    constexpr double sampleRate = 48000.0;

    // EXPECT_NE only records the failure and lets the function return the pointer, because an
    // ASSERT cannot be used in a function that returns a value. The result can therefore be null,
    // and a test has to ASSERT_NE on it before the first dereference.
    std::unique_ptr<kavrel::test::HostHarness> loadHarness (int blockLength)
    {
        juce::String error;
        auto harness = kavrel::test::HostHarness::load (sampleRate, blockLength, error);
        EXPECT_NE (harness, nullptr) << error.toStdString();
        return harness;
    }
}

TEST (Processing, TheFormatFindsOneStereoEffect)
{
    auto harness = loadHarness (512);
    ASSERT_NE (harness, nullptr);

    const auto& description = harness->getDescription();
    EXPECT_EQ (description.name, "KAVREL MOD Free");
    EXPECT_EQ (description.manufacturerName, "Morlo");
    EXPECT_EQ (description.version, "1.0.0");
    EXPECT_EQ (description.category, "Fx|Modulation");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);

    auto& instance = harness->getInstance();
    // Zero latency is also what lets the dry comparisons below subtract sample by sample; with a
    // delay, the input would have to be shifted first.
    EXPECT_EQ (instance.getLatencySamples(), 0);
    EXPECT_NEAR (instance.getTailLengthSeconds(), 0.3, 1.0e-3);
    EXPECT_NE (instance.getBypassParameter(), nullptr) << "the host finds no bypass parameter";
}

TEST (Processing, DefaultSettingsGiveFiniteAudibleOutput)
{
    auto harness = loadHarness (512);
    ASSERT_NE (harness, nullptr);

    // 4800 samples are not a multiple of 512: nine full blocks cover 4608 and leave 192, so the
    // run ends on a partial block.
    auto buffer = kavrel::test::makeStereoTone (4800, sampleRate);
    harness->processInBlocks (buffer, 512);

    EXPECT_EQ (buffer.getNumSamples(), 4800);
    EXPECT_TRUE (kavrel::test::allFinite (buffer)) << "non-finite output";

    // The level is measured over samples 2400 to 4799 only, so whatever happens at start-up does
    // not count.
    for (int c = 0; c < 2; ++c)
        EXPECT_GT (buffer.getRMSLevel (c, 2400, 2400), 0.1f) << "channel " << c << " went quiet";
}

TEST (Processing, MixZeroPassesAudioUnchanged)
{
    auto harness = loadHarness (512);
    ASSERT_NE (harness, nullptr);
    harness->setNormalised ("Mix", 0.0f);
    EXPECT_EQ (harness->getText ("Mix"), "0 %");

    // The mix ramps over 30 ms from its default; after that the output is the dry input.
    auto warmUp = kavrel::test::makeStereoTone (9600, sampleRate);
    // 9600 samples last 200 ms, well past the 1440 samples of the 30 ms ramp. This output is not
    // checked, since its beginning still holds some of the effect.
    harness->processInBlocks (warmUp, 512);

    const auto dry = kavrel::test::makeStereoTone (4800, sampleRate);
    // Processing overwrites the buffer in place, so the input is copied first and dry stays as the
    // reference.
    auto wet = dry;
    harness->processInBlocks (wet, 512);

    EXPECT_LT (kavrel::test::maxDifference (wet, dry), 1.0e-6f) << "mix 0 % should leave the audio as it is";
}

// A host that sends more samples than it announced must get the same audio as one that keeps to
// the announced length, and must not overrun the wrapper's scratch buffer (run under ASan).
TEST (Processing, BlocksLongerThanAnnouncedMatchAnnouncedLengthBlocks)
{
    constexpr int announced = 256;

    // 1024 splits into four whole chunks of 256, while 4097 leaves a single sample after sixteen
    // of them, which exercises the shortest possible remainder.
    for (const auto hostBlock : { 1024, 4097 })
    {
        SCOPED_TRACE ("host block of " + std::to_string (hostBlock) + " samples");

        // Two separate instances are used because the effect carries state from block to block;
        // one instance run twice would start its second pass from a different state.
        auto oversized = loadHarness (announced);
        auto reference = loadHarness (announced);
        ASSERT_NE (oversized, nullptr);
        ASSERT_NE (reference, nullptr);

        const auto input = kavrel::test::makeStereoTone (3 * hostBlock, sampleRate);
        auto viaLongBlocks = input;
        auto viaAnnounced = input;

        for (int start = 0; start < input.getNumSamples(); start += hostBlock)
        {
            // This buffer refers to the samples of viaLongBlocks from start onwards and copies
            // nothing, so the processed audio lands in the full-length buffer compared after the
            // loop.
            juce::AudioBuffer<float> longBlock (viaLongBlocks.getArrayOfWritePointers(), 2, start, hostBlock);
            oversized->process (longBlock);

            juce::AudioBuffer<float> sameSpan (viaAnnounced.getArrayOfWritePointers(), 2, start, hostBlock);
            // The reference is split span by span, not over the whole buffer, so its block
            // boundaries start afresh at each host block. With 4097, the second span begins at
            // sample 4097, just after a remainder of one sample.
            reference->processInBlocks (sameSpan, announced);
        }

        EXPECT_TRUE (kavrel::test::allFinite (viaLongBlocks));
        // The tolerance is exactly zero: both instances should run the same arithmetic on the same
        // chunks, so even rounding has to agree.
        EXPECT_EQ (kavrel::test::maxDifference (viaLongBlocks, viaAnnounced), 0.0f)
            << "a long block should sound exactly like announced-length blocks";
        // Two silent outputs would also match each other, so the level is checked as well.
        EXPECT_GT (viaLongBlocks.getRMSLevel (0, 0, viaLongBlocks.getNumSamples()), 0.1f)
            << "the long blocks went quiet";
    }
}

// Every chunk of a long block hears the host's transport, advanced to where that chunk starts;
// a chunk that heard no transport would look like a stop, and the LFO restarts when play resumes.
TEST (Processing, LongBlocksKeepTheTransportRunning)
{
    constexpr int announced = 256;
    constexpr int hostBlock = 1024;

    auto oversized = loadHarness (announced);
    auto reference = loadHarness (announced);
    ASSERT_NE (oversized, nullptr);
    ASSERT_NE (reference, nullptr);

    // Both instances get the same calls in the same order, since any difference in LFO phase
    // before the first block would break the exact comparison at the end.
    for (auto* harness : { oversized.get(), reference.get() })
    {
        harness->setNormalised ("Type", 1.0f); // the tremolo shows the LFO phase directly
        // At full depth the tremolo gain swings between 0 and 1, so a jump in phase becomes a
        // large difference in level.
        harness->setNormalised ("Depth", 1.0f);
        harness->setNormalised ("Rate", 1.0f);
        harness->settle();
        harness->setTransport (true, 120.0);
    }

    const auto input = kavrel::test::makeStereoTone (8 * hostBlock, sampleRate);
    auto viaLongBlocks = input;
    auto viaAnnounced = input;
    // The 8192 samples go out as 8 blocks of 1024 here and as 32 blocks of 256 for the reference,
    // so each long block spans exactly four announced lengths.
    oversized->processInBlocks (viaLongBlocks, hostBlock);
    reference->processInBlocks (viaAnnounced, announced);

    EXPECT_EQ (kavrel::test::maxDifference (viaLongBlocks, viaAnnounced), 0.0f)
        << "the LFO of a playing host restarted inside long blocks";
}

TEST (Processing, ParameterChangeInALongBlockTakesEffect)
{
    constexpr int announced = 256;
    auto harness = loadHarness (announced);
    ASSERT_NE (harness, nullptr);

    auto warmUp = kavrel::test::makeStereoTone (4096, sampleRate);
    // This block runs with the default mix, so the change that follows reaches an instance that is
    // already processing.
    harness->process (warmUp);

    harness->setNormalised ("Mix", 0.0f);
    auto ramp = kavrel::test::makeStereoTone (4096, sampleRate);
    // The change travels with this block of sixteen announced lengths. At 4096 samples, about 85
    // ms, it also outlasts the 30 ms mix ramp, so the next block can be compared with the dry
    // input from its first sample.
    harness->process (ramp);

    const auto dry = kavrel::test::makeStereoTone (4096, sampleRate);
    auto block = dry;
    harness->process (block);
    EXPECT_LT (kavrel::test::maxDifference (block, dry), 1.0e-6f) << "the mix change sent with a long block was lost";
}

TEST (Processing, StateRoundTripsThroughTheHost)
{
    auto first = loadHarness (512);
    ASSERT_NE (first, nullptr);
    first->setFromText ("Depth", "75");
    first->setNormalised ("Type", 1.0f);
    const auto state = first->getState();
    // An empty state would make the restore below meaningless, so the test stops here.
    ASSERT_GT (state.getSize(), 0u) << "the plug-in saved nothing";

    // The state goes into a fresh instance that was never given these settings, so the texts read
    // back can only match through the state or the defaults.
    auto second = loadHarness (512);
    ASSERT_NE (second, nullptr);
    second->setState (state);
    EXPECT_EQ (second->getText ("Depth"), "75 %");
    EXPECT_EQ (second->getText ("Type"), "Tremolo");
}
