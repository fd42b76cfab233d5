// Proof that the audio path neither allocates nor locks after prepareToPlay. This file replaces the
// global operator new/delete of the whole test binary and interposes the malloc family and the
// pthread lock calls; every replacement forwards at once and counts only while the calling thread
// has armed it, so the other tests are unaffected.

#include "Engine/ModEngine.h"
#include "Processor/KavrelModAudioProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>

#if defined(__SANITIZE_ADDRESS__)
#define KAVREL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KAVREL_ASAN 1
#endif
#endif

namespace
{
    thread_local bool armed = false;
    std::atomic<int> allocations { 0 };
    std::atomic<int> locks { 0 };

    inline void countAllocation() noexcept
    {
        if (armed)
            allocations.fetch_add (1, std::memory_order_relaxed);
    }

    inline void countLock() noexcept
    {
        if (armed)
            locks.fetch_add (1, std::memory_order_relaxed);
    }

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
        void* p = nullptr;

        if (posix_memalign (&p, align, size == 0 ? 1 : size) == 0)
            return p;

        throw std::bad_alloc();
    }

    // Counts calls while armed on this thread, for the duration of one scope.
    struct ScopedCounting
    {
        ScopedCounting()
        {
            allocations = 0;
            locks = 0;
            armed = true;
        }

        ~ScopedCounting() { armed = false; }
    };

    template <typename Fn>
    Fn resolveNext (std::atomic<Fn>& slot, const char* name) noexcept
    {
        auto fn = slot.load (std::memory_order_acquire);

        if (fn == nullptr)
        {
            fn = reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
            slot.store (fn, std::memory_order_release);
        }

        return fn;
    }

#if KAVREL_ASAN
    // AddressSanitizer owns malloc; its allocator hooks see every heap allocation instead.
    extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, std::size_t),
                                                              void (*) (const volatile void*));

    void onSanitizerMalloc (const volatile void*, std::size_t) { countAllocation(); }
    void onSanitizerFree (const volatile void*) {}

    const int sanitizerHooksInstalled = __sanitizer_install_malloc_and_free_hooks (onSanitizerMalloc, onSanitizerFree);
#endif
}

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
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }

//==============================================================================
extern "C"
{
#if ! KAVREL_ASAN
    // glibc's own entry points, so these replacements need no lookup of their own.
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);

    void* malloc (std::size_t size)
    {
        countAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        countAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        countAllocation();
        return __libc_realloc (p, size);
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        countAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        countAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        countAllocation();

        if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
            return EINVAL;

        *result = __libc_memalign (alignment, size);
        return *result != nullptr ? 0 : ENOMEM;
    }
#endif

    // Every juce::CriticalSection, std::mutex and juce::ReadWriteLock wait ends up in one of these.
    using MutexFn = int (*) (pthread_mutex_t*);
    using RwLockFn = int (*) (pthread_rwlock_t*);
    static std::atomic<MutexFn> nextMutexLock { nullptr }, nextMutexTryLock { nullptr };
    static std::atomic<RwLockFn> nextReadLock { nullptr }, nextWriteLock { nullptr };

    int pthread_mutex_lock (pthread_mutex_t* m)
    {
        countLock();
        return resolveNext (nextMutexLock, "pthread_mutex_lock") (m);
    }

    int pthread_mutex_trylock (pthread_mutex_t* m)
    {
        countLock();
        return resolveNext (nextMutexTryLock, "pthread_mutex_trylock") (m);
    }

    int pthread_rwlock_rdlock (pthread_rwlock_t* l)
    {
        countLock();
        return resolveNext (nextReadLock, "pthread_rwlock_rdlock") (l);
    }

    int pthread_rwlock_wrlock (pthread_rwlock_t* l)
    {
        countLock();
        return resolveNext (nextWriteLock, "pthread_rwlock_wrlock") (l);
    }
}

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

TEST (AudioThreadAllocation, CountersSeeAllocationsAndLocks)
{
    // Without this control a broken counter would make every proof below pass.
    {
        ScopedCounting counting;
        auto* p = new int (3);
        delete p;
        auto* q = std::malloc (16);
        std::free (q);
        EXPECT_GE (allocations.load(), 2) << "allocation counter is not live";
    }

    {
        juce::CriticalSection lock;
        ScopedCounting counting;
        const juce::ScopedLock sl (lock);
        EXPECT_GE (locks.load(), 1) << "lock counter is not live";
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

                EXPECT_EQ (allocations.load(), 0) << "heap allocation on the audio path: type " << type
                                                  << ", " << channels << " channel(s), " << blockSize << "-sample blocks";
                EXPECT_EQ (locks.load(), 0) << "lock taken on the audio path: type " << type
                                            << ", " << channels << " channel(s), " << blockSize << "-sample blocks";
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
