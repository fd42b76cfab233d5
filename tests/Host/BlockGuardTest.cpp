// The plug-in's block guard seen from a host that drives the raw VST 3 interfaces: every road to
// IAudioProcessor leads to the guard, and announced block lengths that make no sense never reach
// JUCE's scratch buffer. Run under AddressSanitizer (the test command), a write past that buffer
// stops the test.
#include "RawVst3Module.h"

#include <gtest/gtest.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <cmath>
#include <vector>

using namespace Steinberg;

namespace
{
    const FUID audioModuleClass (0xABCDEF01, 0x9182FAEB, 0x5665786F, 0x51616C74);

    std::unique_ptr<kavrel::test::RawVst3Module> openModule()
    {
        juce::String error;
        auto module = kavrel::test::RawVst3Module::open (kavrel::test::getBuiltBundle(), error);
        EXPECT_NE (module, nullptr) << error;
        return module;
    }

    // Stereo in, stereo out, one block of numSamples at a constant level.
    struct StereoBlock
    {
        explicit StereoBlock (int numSamples)
            : input (2, std::vector<float> ((size_t) numSamples, 0.25f)),
              output (2, std::vector<float> ((size_t) numSamples, 0.0f))
        {
            for (size_t c = 0; c < 2; ++c)
            {
                inputPointers[c] = input[c].data();
                outputPointers[c] = output[c].data();
            }

            inputBus.numChannels = outputBus.numChannels = 2;
            inputBus.channelBuffers32 = inputPointers;
            outputBus.channelBuffers32 = outputPointers;

            data.processMode = Vst::kRealtime;
            data.symbolicSampleSize = Vst::kSample32;
            data.numSamples = numSamples;
            data.numInputs = data.numOutputs = 1;
            data.inputs = &inputBus;
            data.outputs = &outputBus;
        }

        bool outputIsFinite() const
        {
            for (const auto& channel : output)
                for (const auto sample : channel)
                    if (! std::isfinite (sample))
                        return false;

            return true;
        }

        std::vector<std::vector<float>> input, output;
        float* inputPointers[2] {};
        float* outputPointers[2] {};
        Vst::AudioBusBuffers inputBus, outputBus;
        Vst::ProcessData data;
    };

    tresult setup (Vst::IAudioProcessor& processor, int32 maxSamplesPerBlock)
    {
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxSamplesPerBlock, 48000.0 };
        return processor.setupProcessing (setup);
    }

    // Activates, processes one block of each length, deactivates. False when a call fails or
    // the output is not finite.
    ::testing::AssertionResult processBlocks (Vst::IComponent& component, Vst::IAudioProcessor& processor,
                                              std::initializer_list<int> lengths)
    {
        if (component.setActive (true) != kResultOk)
            return ::testing::AssertionFailure() << "setActive (true) failed";

        processor.setProcessing (true);
        auto result = ::testing::AssertionSuccess();

        for (const auto length : lengths)
        {
            StereoBlock block (length);

            if (processor.process (block.data) != kResultOk)
                result = ::testing::AssertionFailure() << "a block of " << length << " samples was refused";
            else if (! block.outputIsFinite())
                result = ::testing::AssertionFailure()
                         << "a block of " << length << " samples gave output that is not finite";
        }

        processor.setProcessing (false);
        component.setActive (false);
        return result;
    }
} // namespace

TEST (BlockGuard, EveryInterfaceOfTheAudioModuleLeadsBackToTheGuardedProcessor)
{
    auto module = openModule();
    ASSERT_NE (module, nullptr);
    juce::String error;
    auto pair = module->createConnectedPair (error);
    ASSERT_NE (pair, nullptr) << error;

    const auto* guarded = pair->processor.get();

    auto processorThrough = [] (FUnknown* face) -> Vst::IAudioProcessor*
    {
        if (face == nullptr)
            return nullptr;

        FUnknownPtr<Vst::IAudioProcessor> processor (face);
        return processor.get();
    };

    FUnknownPtr<Vst::IConnectionPoint> connectionPoint (pair->component.get());
    FUnknownPtr<Vst::IUnitInfo> unitInfo (pair->component.get());
    FUnknownPtr<Vst::IProcessContextRequirements> requirements (pair->component.get());

    ASSERT_NE (connectionPoint, nullptr);
    ASSERT_NE (unitInfo, nullptr);
    ASSERT_NE (requirements, nullptr);

    EXPECT_EQ (processorThrough (connectionPoint.get()), guarded) << "IConnectionPoint leads to an unguarded processor";
    EXPECT_EQ (processorThrough (unitInfo.get()), guarded) << "IUnitInfo leads to an unguarded processor";
    EXPECT_EQ (processorThrough (requirements.get()), guarded)
        << "IProcessContextRequirements leads to an unguarded processor";

    // The forwarded interfaces still do their work.
    EXPECT_EQ (unitInfo->getUnitCount(), 1) << "unit info no longer reaches JUCE's component";
    EXPECT_NE (requirements->getProcessContextRequirements(), 0u)
        << "the context requirements no longer reach JUCE's component";

    // JUCE's component answers its own class ID as an interface, which would hand out the
    // unguarded object; the module refuses it.
    void* raw = nullptr;
    EXPECT_NE (pair->component->queryInterface (audioModuleClass.toTUID(), &raw), kResultOk)
        << "the unguarded component was handed out";
    EXPECT_EQ (raw, nullptr);

    // A long block through the processor reached from the connection point is split like any other.
    auto* viaConnection = processorThrough (connectionPoint.get());
    ASSERT_NE (viaConnection, nullptr);
    ASSERT_EQ (setup (*viaConnection, 256), kResultOk);
    EXPECT_TRUE (processBlocks (*pair->component, *viaConnection, { 256, 4096, 100 }));

    // The edit controller, connected directly, still hears the processor's parameter changes.
    FUnknownPtr<Vst::IEditController> controller (pair->controller.get());
    EXPECT_EQ (controller->getParameterCount(), 5) << "four parameters and the host bypass";
}

TEST (BlockGuard, AnnouncedBlockLengthsOfZeroOrLessAreReplacedByTheLastUsableOne)
{
    auto module = openModule();
    ASSERT_NE (module, nullptr);

    struct Case
    {
        const char* what;
        std::vector<int32> announcements;
        std::initializer_list<int> blocks;
    };

    const Case cases[] {
        { "zero at first", { 0 }, { 512, 1024, 3000 } },
        { "negative at first", { -64 }, { 512, 1024, 3000 } },
        { "the lowest int32", { std::numeric_limits<int32>::min() }, { 1024, 2048 } },
        { "zero after 128", { 128, 0 }, { 128, 129, 1000 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::String error;
        auto pair = module->createConnectedPair (error);
        ASSERT_NE (pair, nullptr) << error;

        for (const auto length : c.announcements)
            EXPECT_EQ (setup (*pair->processor, length), kResultOk)
                << "an announcement of " << length << " was refused";

        EXPECT_TRUE (processBlocks (*pair->component, *pair->processor, c.blocks));
    }
}
