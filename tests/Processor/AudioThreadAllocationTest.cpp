// Proof that the audio path neither allocates nor locks after prepareToPlay. This file replaces the
// global operator new/delete of the whole test binary; the platform hooks (AllocationHooks/) see the
// C runtime's allocation calls and the lock calls. Every replacement forwards at once and counts
// only while the calling thread has armed it, so the other tests are unaffected.

#include "AllocationHooks/AllocationCounter.h"
#include "Engine/ModEngine.h"
#include "Processor/KavrelModAudioProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <new>

using namespace kavrel::test::allocation;

namespace
{
    void* allocateOrThrow (std::size_t size)
    {
        countAllocation();

        if (auto* p = std::malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
    {
        countAllocation();
        const auto align = juce::jmax ((std::size_t) alignment, sizeof (void*));

        if (auto* p = allocateAligned (size == 0 ? 1 : size, align))
            return p;

        throw std::bad_alloc();
    }
} // namespace

//==============================================================================
void* operator new (std::size_t size) { return allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size); }
void* operator new (std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow (size, a); }

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateOrThrow (size);
    }
    catch (...)
    {
        return nullptr;
    }
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateOrThrow (size);
    }
    catch (...)
    {
        return nullptr;
    }
}

void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { releaseAligned (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { releaseAligned (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { releaseAligned (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { releaseAligned (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }

//==============================================================================
namespace
{
    void setParameter (KavrelModAudioProcessor& processor, const char* id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    constexpr int blockSizes[] = { 1, 7, 64, 333, 512, 1024, 4096 };
}

TEST (AudioThreadAllocation, CountersSeeEveryKindOfAllocationAndLock)
{
    // Without this control a broken hook would make every proof below pass. Results go through a
    // volatile sink so the compiler cannot drop an allocation it sees freed at once.
    static void* volatile sink = nullptr;

    struct Probe
    {
        const char* what;
        std::function<void()> run;
        bool isLock;
    };

    // clang-format off
    const Probe probes[] = {
        { "operator new", []
          { auto* p = new int (3); sink = p; delete p; },
          false },
        { "aligned operator new", []
          { auto* p = new (std::align_val_t (64)) float[16]; sink = p; ::operator delete[] (p, std::align_val_t (64)); },
          false },
        { "std::malloc", []
          { sink = std::malloc (16); std::free (sink); },
          false },
        { "std::calloc", []
          { sink = std::calloc (4, 16); std::free (sink); },
          false },
        { "std::realloc", []
          { sink = std::realloc (nullptr, 32); std::free (sink); },
          false },
        { "juce::HeapBlock", []
          { juce::HeapBlock<float> block (64); sink = block.get(); },
          false },
        { "juce::CriticalSection", []
          { juce::CriticalSection lock; const juce::ScopedLock sl (lock); },
          true },
        { "juce::CriticalSection::tryEnter", []
          { juce::CriticalSection lock; if (lock.tryEnter()) lock.exit(); },
          true },
        { "std::mutex", []
          { std::mutex m; const std::lock_guard<std::mutex> guard (m); },
          true },
        { "juce::ReadWriteLock", []
          { juce::ReadWriteLock lock; const juce::ScopedReadLock sl (lock); },
          true },
    };
    // clang-format on

    for (const auto& probe : probes)
    {
        ScopedCounting counting;
        probe.run();
        EXPECT_GE ((probe.isLock ? locks : allocations).load(), 1) << "the counters miss " << probe.what;
    }
}

TEST (AudioThreadAllocation, ProcessorBlocksAllocateNothingAndTakeNoLock)
{
    for (const auto channels : { 2, 1 })
    {
        KavrelModAudioProcessor processor;
        processor.setPlayConfigDetails (channels, channels, 48000.0, 4096);
        ASSERT_EQ (processor.getTotalNumOutputChannels(), channels);
        processor.prepareToPlay (48000.0, 4096);

        juce::AudioBuffer<float> buffer (channels, 4096);
        juce::MidiBuffer midi;
        std::array<float, KavrelModAudioProcessor::historySize> history {};

        for (int type = 0; type < 4; ++type)
        {
            setParameter (processor, "type", (float) type);
            setParameter (processor, "depth", 80.0f);
            setParameter (processor, "mix", type == 0 ? 0.0f : 60.0f); // chorus also runs the passthrough

            for (const auto blockSize : blockSizes)
            {
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < 4096; ++i)
                        buffer.setSample (c, i, std::sin ((float) i * 0.05f + (float) c));

                juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, 0, blockSize);

                ScopedCounting counting;

                for (int repeat = 0; repeat < 3; ++repeat)
                {
                    processor.processBlock (block, midi);
                    processor.processBlockBypassed (block, midi);
                }

                // The readers the editor polls.
                (void) processor.getLevel (true, 0);
                (void) processor.getEngineDisplay();
                processor.copyLevelHistory (history);

                EXPECT_EQ (allocations.load(), 0) << "heap allocation on the audio path: type " << type << ", "
                                                  << channels << " channel(s), " << blockSize << "-sample blocks";
                EXPECT_EQ (locks.load(), 0) << "lock taken on the audio path: type " << type << ", " << channels
                                            << " channel(s), " << blockSize << "-sample blocks";
            }
        }
    }
}

TEST (AudioThreadAllocation, EngineAllocatesNothingForAnySetting)
{
    ModEngine engine;
    engine.prepare (44100.0, 1024);

    juce::AudioBuffer<float> buffer (2, 2048);
    buffer.clear();
    buffer.setSample (0, 0, 1.0f);

    TransportInfo synced;
    synced.isPlaying = true;
    synced.bpm = 128.0;
    synced.hasPpqPosition = true;

    for (int type = 0; type < 4; ++type)
        for (int shape = 0; shape < 4; ++shape)
            for (int stages = 0; stages < 4; ++stages)
            {
                ModParams p;
                p.effectType = type;
                p.lfoShape = shape;
                p.phaserStagesIndex = stages;
                p.feedback = 0.9f;
                p.loCutHz = stages % 2 == 0 ? 150.0f : 0.0f;
                p.syncDivision = shape;
                engine.params = p;

                ScopedCounting counting;

                for (const auto blockSize : { 1, 64, 1024, 1025 }) // 1025 skips the lo-cut split
                {
                    juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, 0, blockSize);
                    engine.process (block, synced, blockSize == 64);
                    synced.ppqPosition += 0.5;
                }

                engine.reset();
                EXPECT_EQ (allocations.load() + locks.load(), 0) << "engine allocated or locked: type " << type
                                                                 << ", shape " << shape << ", stages index " << stages;
            }
}

// Type and bypass fades: fresh types, a type coming back while it still sounds, several types
// fading at once, the bypass turning during a fade, blocks longer than the fade buffers.
TEST (AudioThreadAllocation, EngineAllocatesNothingWhileFading)
{
    for (const auto channels : { 2, 1 })
    {
        ModEngine engine;
        engine.params.mix = 0.7f;
        engine.params.feedback = 0.6f;
        engine.params.loCutHz = 150.0f;
        engine.prepare (96000.0, 4096);

        juce::AudioBuffer<float> buffer (channels, 8192);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 8192; ++i)
                buffer.setSample (c, i, std::sin ((float) i * 0.03f + (float) c));

        const int types[] = { 1, 2, 3, 1, 0, 2, 0, 3 };

        ScopedCounting counting;

        for (const auto blockSize : { 1, 64, 4096, 8192 })
        {
            for (int k = 0; k < 8; ++k)
            {
                engine.params.effectType = types[k];
                juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, 0, blockSize);
                engine.process (block, {}, k % 3 == 1);
            }
        }

        EXPECT_EQ (allocations.load() + locks.load(), 0)
            << "engine allocated or locked while fading, " << channels << " channel(s)";
    }
}

#if defined(KAVREL_BUILT_LV2_MODULE)
#include <dlfcn.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wparentheses", "-Wcast-align", "-Wsign-conversion", "-Wold-style-cast",
                                     "-Wzero-as-null-pointer-constant")
#include <lv2/atom/forge.h>
#include <lv2/time/time.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

// The LV2 module's run(): control port changes, the bypass port, the host's transport and the processing itself, in
// the built module as a host loads it (its allocation and lock calls reach this binary's hooks).
TEST (AudioThreadAllocation, Lv2RunAllocatesNothingAndLocksOnlyToAnnounceAPortChange)
{
    // Left loaded: the module's JUCE tears itself down at process exit.
    auto* module = dlopen (KAVREL_BUILT_LV2_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (module, nullptr) << dlerror();
    const auto descriptorOf = reinterpret_cast<LV2_Descriptor_Function> (dlsym (module, "lv2_descriptor"));
    ASSERT_NE (descriptorOf, nullptr);
    const auto* descriptor = descriptorOf (0);
    ASSERT_NE (descriptor, nullptr);

    // The host's URID map, used at instantiation only.
    static juce::StringArray uris;
    LV2_URID_Map map { nullptr,
                       [] (LV2_URID_Map_Handle, const char* uri) -> LV2_URID
                       {
                           uris.addIfNotAlreadyThere (uri);
                           return (LV2_URID) uris.indexOf (uri) + 1;
                       } };
    const LV2_Feature mapFeature { LV2_URID__map, &map };
    const LV2_Feature* features[] { &mapFeature, nullptr };

    auto* instance = descriptor->instantiate (descriptor, 48000.0, "", features);
    ASSERT_NE (instance, nullptr);

    juce::AudioBuffer<float> input (2, 8192), output (2, 8192);
    // enabled, type, rate, depth, mix
    float controls[] { 1.0f, 0.0f, 0.5f, 50.0f, 50.0f };

    for (uint32_t port = 0; port < 2; ++port)
    {
        descriptor->connect_port (instance, port, input.getWritePointer ((int) port));
        descriptor->connect_port (instance, port + 2, output.getWritePointer ((int) port));
    }

    for (uint32_t i = 0; i < std::size (controls); ++i)
        descriptor->connect_port (instance, 4 + i, &controls[i]);

    // The transport port: one time:Position (playing, 120 BPM, a position) in every run.
    alignas (8) std::array<uint8_t, 1024> transport {};
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &map);
        lv2_atom_forge_set_buffer (&forge, transport.data(), transport.size());
        LV2_Atom_Forge_Frame sequence, object;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &object, 0, map.map (nullptr, LV2_TIME__Position));
        lv2_atom_forge_key (&forge, map.map (nullptr, LV2_TIME__speed));
        lv2_atom_forge_float (&forge, 1.0f);
        lv2_atom_forge_key (&forge, map.map (nullptr, LV2_TIME__beatsPerMinute));
        lv2_atom_forge_float (&forge, 120.0f);
        lv2_atom_forge_key (&forge, map.map (nullptr, LV2_TIME__frame));
        lv2_atom_forge_long (&forge, 48000);
        lv2_atom_forge_key (&forge, map.map (nullptr, LV2_TIME__beat));
        lv2_atom_forge_double (&forge, 2.0);
        lv2_atom_forge_pop (&forge, &object);
        lv2_atom_forge_pop (&forge, &sequence);
    }
    descriptor->connect_port (instance, 4 + (uint32_t) std::size (controls), transport.data());

    descriptor->activate (instance);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 8192; ++i)
            input.setSample (c, i, std::sin ((float) i * 0.05f + (float) c));

    for (int type = 0; type < 4; ++type)
    {
        for (const auto blockSize : { 1, 64, 512, 8192 })
        {
            {
                // Ports the host changes: the new values reach the parameters as host automation
                // does, through JUCE's parameter notification, which takes the parameter's (and
                // the processor's) listener lock as JUCE's VST 3 and CLAP wrappers do on every
                // change. No allocation.
                ScopedCounting counting;

                for (int k = 0; k < 4; ++k)
                {
                    controls[0] = k == 2 ? 0.0f : 1.0f; // bypassed, then back
                    controls[1] = (float) type;
                    controls[2] = 0.5f + (float) k;
                    controls[3] = 20.0f * (float) k;
                    controls[4] = type == 0 && k == 0 ? 0.0f : 60.0f;
                    descriptor->run (instance, (uint32_t) blockSize);
                }

                EXPECT_EQ (allocations.load(), 0)
                    << "heap allocation in the LV2 run: type " << type << ", " << blockSize << "-sample blocks";
            }

            // Steady ports, processing and bypassed: neither allocation nor lock.
            ScopedCounting counting;

            for (const auto enabled : { 1.0f, 0.0f, 0.0f, 1.0f, 1.0f })
            {
                controls[0] = enabled;
                descriptor->run (instance, (uint32_t) blockSize);
            }

            EXPECT_EQ (allocations.load(), 0)
                << "heap allocation in the LV2 run: type " << type << ", " << blockSize << "-sample blocks";
            EXPECT_EQ (locks.load(), 0) << "lock taken in the LV2 run: type " << type << ", " << blockSize
                                        << "-sample blocks";
        }
    }

    descriptor->deactivate (instance);
    descriptor->cleanup (instance);
}
#endif

#if defined(KAVREL_BUILT_CLAP_MODULE)
#include "Host/ClapHost.h"

// The CLAP's process call (clap-juce-extensions' wrapper around the processor), in the built
// module loaded by our CLAP host: blocks with parameter events and without.
TEST (AudioThreadAllocation, ClapProcessAllocatesNothingAndLocksOnlyToAnnounceAParameterEvent)
{
    using kavrel::test::ClapInstance;
    juce::String error;
    auto module = kavrel::test::ClapModule::load (juce::File (KAVREL_BUILT_CLAP_MODULE), error);
    ASSERT_NE (module, nullptr) << error;
    auto clap = ClapInstance::create (*module, error);
    ASSERT_NE (clap, nullptr) << error;
    ASSERT_TRUE (clap->activate (48000.0, 8192));

    std::map<juce::String, clap_id> ids;
    for (const auto& info : clap->getParameters())
        ids[info.name] = info.id;

    juce::AudioBuffer<float> buffer (2, 8192);

    // The wrapper's first processed block (and first parameter change) builds a one-off
    // diagnostic string (its FIXME macro, once per process): one block with events before
    // counting. Every block after it is counted.
    {
        buffer.clear();
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, 0, 64);
        clap->process (block, { { ids["Depth"], 0.5, 0 } });
    }

    for (int type = 0; type < 4; ++type)
    {
        for (const auto blockSize : { 1, 64, 512, 8192 })
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 8192; ++i)
                    buffer.setSample (c, i, std::sin ((float) i * 0.05f + (float) c));

            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, 0, blockSize);
            const std::vector<ClapInstance::ParameterChange> changes {
                { ids["Type"], (double) type, 0 },
                { ids["Depth"], 0.8, (uint32_t) blockSize / 2 },
                { ids["Mix"], type == 0 ? 0.0 : 0.6, (uint32_t) blockSize - 1 },
            };

            {
                // Parameter events reach the parameters through JUCE's parameter notification,
                // which takes the listener locks (as for every format); no allocation.
                ScopedCounting counting;
                clap->process (block, changes);
                EXPECT_EQ (allocations.load(), 0) << "heap allocation in the CLAP process: type " << type << ", "
                                                  << blockSize << "-sample blocks, events";
            }

            ScopedCounting counting;

            for (int repeat = 0; repeat < 3; ++repeat)
                clap->process (block);

            EXPECT_EQ (allocations.load(), 0)
                << "heap allocation in the CLAP process: type " << type << ", " << blockSize << "-sample blocks";
            EXPECT_EQ (locks.load(), 0) << "lock taken in the CLAP process: type " << type << ", " << blockSize
                                        << "-sample blocks";
        }
    }
}
#endif
