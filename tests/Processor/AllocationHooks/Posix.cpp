// Allocation and lock hooks for ELF systems: the test binary's own definitions of the malloc family
// and the pthread lock calls interpose the C library's (the dynamic linker binds every reference,
// the C++ runtime's included, to the executable's definition first).

#include "AllocationCounter.h"

#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>

// AddressSanitizer and ThreadSanitizer own malloc (KAVREL_ASAN stands for either).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KAVREL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KAVREL_ASAN 1
#endif
#endif

namespace kavrel::test::allocation
{
    namespace
    {
        thread_local bool armed = false;
    }

    bool isArmedOnThisThread() noexcept { return armed; }
    void armThisThread (bool shouldCount) noexcept { armed = shouldCount; }

    void* allocateAligned (std::size_t size, std::size_t alignment) noexcept
    {
        void* p = nullptr;
        return posix_memalign (&p, alignment, size) == 0 ? p : nullptr;
    }

    void releaseAligned (void* p) noexcept { std::free (p); }
} // namespace kavrel::test::allocation

namespace
{
    using kavrel::test::allocation::countAllocation;
    using kavrel::test::allocation::countLock;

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
    // The sanitizer owns malloc; its allocator hooks see every heap allocation instead.
    extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, std::size_t),
                                                              void (*) (const volatile void*));

    void onSanitizerMalloc (const volatile void*, std::size_t) { countAllocation(); }
    void onSanitizerFree (const volatile void*) {}

    const int sanitizerHooksInstalled = __sanitizer_install_malloc_and_free_hooks (onSanitizerMalloc, onSanitizerFree);
#endif
} // namespace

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
