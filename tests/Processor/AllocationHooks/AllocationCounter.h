#pragma once

#include <atomic>
#include <cstddef>

// Counts the heap allocations and lock calls one thread makes while it is armed. The hooks that
// feed it are platform code (AllocationHooks/Posix.cpp, AllocationHooks/Windows.cpp): together with
// the test binary's own operator new/delete they see every allocation and lock call of the code
// linked into the test binary. Every hook forwards at once and counts only for an armed thread, so
// the other tests in the binary are unaffected.
namespace kavrel::test::allocation
{
    inline std::atomic<int> allocations { 0 };
    inline std::atomic<int> locks { 0 };

    bool isArmedOnThisThread() noexcept;
    void armThisThread (bool shouldCount) noexcept;

    // The platform's aligned allocation and its matching release (operator new/delete use them).
    void* allocateAligned (std::size_t size, std::size_t alignment) noexcept;
    void releaseAligned (void* p) noexcept;

    inline void countAllocation() noexcept
    {
        if (isArmedOnThisThread())
            allocations.fetch_add (1, std::memory_order_relaxed);
    }

    inline void countLock() noexcept
    {
        if (isArmedOnThisThread())
            locks.fetch_add (1, std::memory_order_relaxed);
    }

    // Counts calls while armed on this thread, for the duration of one scope.
    struct ScopedCounting
    {
        ScopedCounting()
        {
            allocations = 0;
            locks = 0;
            armThisThread (true);
        }

        ~ScopedCounting() { armThisThread (false); }

        ScopedCounting (const ScopedCounting&) = delete;
        ScopedCounting& operator= (const ScopedCounting&) = delete;
    };
} // namespace kavrel::test::allocation
