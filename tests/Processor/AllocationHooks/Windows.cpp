// Allocation and lock hooks for Windows. The test binary is one statically linked executable, so
// every call of the code under test into the C runtime (msvcrt.dll) and the system (kernel32.dll)
// goes through the executable's own import table: the hooks replace those table entries when the
// binary starts. The pthread lock calls (winpthread, linked in statically) are wrapped by the
// linker instead (--wrap, see tests/CMakeLists.txt).

#include "AllocationCounter.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <pthread.h>

namespace kavrel::test::allocation
{
    namespace
    {
        // Thread-local variables would allocate on a thread's first use here; a thread id does not.
        std::atomic<DWORD> armedThread { 0 };
    } // namespace

    // Any thread may ask at any time. A stored 0 means that counting is off, and any other value
    // is the id of the one thread being counted.
    bool isArmedOnThisThread() noexcept
    {
        // Relaxed order is enough: only a thread itself stores its own id here, and a thread sees
        // its own writes in order. Whatever another thread happens to read, it is not that
        // reader's id, so the answer stays false.
        const auto armed = armedThread.load (std::memory_order_relaxed);
        return armed != 0 && armed == GetCurrentThreadId();
    }

    // There is one slot for the whole process. Arming a second thread takes the counting away from
    // the first, and disarming clears the slot whichever thread had set it.
    void armThisThread (bool shouldCount) noexcept { armedThread = shouldCount ? GetCurrentThreadId() : 0; }

    // Serves the aligned operator new of the tests. It returns null on failure and leaves the
    // throwing to the caller; alignment must be a power of two. The block may only be given back
    // through releaseAligned, because its address is not one that free accepts.
    void* allocateAligned (std::size_t size, std::size_t alignment) noexcept
    {
        return _aligned_malloc (size, alignment);
    }
    // Null is accepted and ignored, which the aligned operator delete relies on.
    void releaseAligned (void* p) noexcept { _aligned_free (p); }
} // namespace kavrel::test::allocation

namespace
{
    using kavrel::test::allocation::countAllocation;
    using kavrel::test::allocation::countLock;

    // The original entry of each replaced import, called by its hook.
    decltype (&::malloc) realMalloc;
    // These pointers have no initialiser, so they start as null before any code runs and nothing
    // resets them after replaceImports has filled them. One stays null if its import is absent,
    // and then its hook is not reachable through the table either.
    decltype (&::calloc) realCalloc;
    decltype (&::realloc) realRealloc;
    decltype (&::_aligned_malloc) realAlignedMalloc;
    decltype (&::_aligned_realloc) realAlignedRealloc;
    decltype (&::_strdup) realStrdup;
    decltype (&::_wcsdup) realWcsdup;
    decltype (&::HeapAlloc) realHeapAlloc;
    decltype (&::HeapReAlloc) realHeapReAlloc;
    decltype (&::LocalAlloc) realLocalAlloc;
    decltype (&::GlobalAlloc) realGlobalAlloc;
    decltype (&::VirtualAlloc) realVirtualAlloc;
    // From here on the originals belong to the calls that are counted as locks, not as
    // allocations.
    decltype (&::EnterCriticalSection) realEnterCriticalSection;
    decltype (&::TryEnterCriticalSection) realTryEnterCriticalSection;
    decltype (&::AcquireSRWLockExclusive) realAcquireSRWLockExclusive;
    decltype (&::AcquireSRWLockShared) realAcquireSRWLockShared;
    decltype (&::WaitForSingleObject) realWaitForSingleObject;
    decltype (&::WaitForSingleObjectEx) realWaitForSingleObjectEx;
    decltype (&::WaitForMultipleObjects) realWaitForMultipleObjects;
    decltype (&::SleepConditionVariableCS) realSleepConditionVariableCS;
    decltype (&::SleepConditionVariableSRW) realSleepConditionVariableSRW;

    // clang-format off
    void* __cdecl hookMalloc (size_t s) { countAllocation(); return realMalloc (s); }
    void* __cdecl hookCalloc (size_t n, size_t s) { countAllocation(); return realCalloc (n, s); }
    // Each call counts once, also when the block shrinks or could have grown in place.
    void* __cdecl hookRealloc (void* p, size_t s) { countAllocation(); return realRealloc (p, s); }
    void* __cdecl hookAlignedMalloc (size_t s, size_t a) { countAllocation(); return realAlignedMalloc (s, a); }
    void* __cdecl hookAlignedRealloc (void* p, size_t s, size_t a) { countAllocation(); return realAlignedRealloc (p, s, a); }
    char* __cdecl hookStrdup (const char* s) { countAllocation(); return realStrdup (s); }
    wchar_t* __cdecl hookWcsdup (const wchar_t* s) { countAllocation(); return realWcsdup (s); }
    // Only the executable's table is changed. The HeapAlloc that msvcrt.dll makes inside malloc
    // uses that DLL's own table, so it does not come through here a second time.
    LPVOID WINAPI hookHeapAlloc (HANDLE h, DWORD f, SIZE_T s) { countAllocation(); return realHeapAlloc (h, f, s); }
    LPVOID WINAPI hookHeapReAlloc (HANDLE h, DWORD f, LPVOID p, SIZE_T s) { countAllocation(); return realHeapReAlloc (h, f, p, s); }
    HLOCAL WINAPI hookLocalAlloc (UINT f, SIZE_T s) { countAllocation(); return realLocalAlloc (f, s); }
    HGLOBAL WINAPI hookGlobalAlloc (UINT f, SIZE_T s) { countAllocation(); return realGlobalAlloc (f, s); }
    LPVOID WINAPI hookVirtualAlloc (LPVOID p, SIZE_T s, DWORD t, DWORD f) { countAllocation(); return realVirtualAlloc (p, s, t, f); }
    void WINAPI hookEnterCriticalSection (LPCRITICAL_SECTION c) { countLock(); realEnterCriticalSection (c); }
    // The attempt is what counts, so a failed try is counted too.
    BOOL WINAPI hookTryEnterCriticalSection (LPCRITICAL_SECTION c) { countLock(); return realTryEnterCriticalSection (c); }
    void WINAPI hookAcquireSRWLockExclusive (PSRWLOCK l) { countLock(); realAcquireSRWLockExclusive (l); }
    void WINAPI hookAcquireSRWLockShared (PSRWLOCK l) { countLock(); realAcquireSRWLockShared (l); }
    // Counted whatever the timeout is, so polling with a timeout of 0 is a lock as well.
    DWORD WINAPI hookWaitForSingleObject (HANDLE h, DWORD t) { countLock(); return realWaitForSingleObject (h, t); }
    DWORD WINAPI hookWaitForSingleObjectEx (HANDLE h, DWORD t, BOOL a) { countLock(); return realWaitForSingleObjectEx (h, t, a); }
    DWORD WINAPI hookWaitForMultipleObjects (DWORD n, const HANDLE* h, BOOL all, DWORD t) { countLock(); return realWaitForMultipleObjects (n, h, all, t); }
    // The sleep counts once. Taking the critical section again on waking happens inside the system
    // and does not pass the hooks.
    BOOL WINAPI hookSleepConditionVariableCS (PCONDITION_VARIABLE v, PCRITICAL_SECTION c, DWORD t) { countLock(); return realSleepConditionVariableCS (v, c, t); }
    BOOL WINAPI hookSleepConditionVariableSRW (PCONDITION_VARIABLE v, PSRWLOCK l, DWORD t, ULONG f) { countLock(); return realSleepConditionVariableSRW (v, l, t, f); }
    // clang-format on

    struct Hook
    {
        // Must be the exact exported name, since it is compared with strcmp.
        const char* name;
        void* replacement;
        // Address of the matching real... pointer, written when the import is found.
        void** original;
    };

    // Fn is deduced from both the hook and the pointer to the original. A hook whose parameters or
    // return type differ from the real function therefore does not compile.
    template <typename Fn>
    Hook hook (const char* name, Fn replacement, Fn& original)
    {
        return { name, reinterpret_cast<void*> (replacement), reinterpret_cast<void**> (&original) };
    }

    // Points the executable's import entries named like a hook at the hook. An import the binary
    // does not use is not there to replace: nothing calls it.
    bool replaceImports()
    {
        // Each row ties together an import name, its hook and the pointer the hook forwards to. A
        // new hook needs all three, or its calls are not seen.
        const Hook hooks[] = {
            hook ("malloc", hookMalloc, realMalloc),
            hook ("calloc", hookCalloc, realCalloc),
            hook ("realloc", hookRealloc, realRealloc),
            hook ("_aligned_malloc", hookAlignedMalloc, realAlignedMalloc),
            hook ("_aligned_realloc", hookAlignedRealloc, realAlignedRealloc),
            hook ("_strdup", hookStrdup, realStrdup),
            hook ("_wcsdup", hookWcsdup, realWcsdup),
            hook ("HeapAlloc", hookHeapAlloc, realHeapAlloc),
            hook ("HeapReAlloc", hookHeapReAlloc, realHeapReAlloc),
            hook ("LocalAlloc", hookLocalAlloc, realLocalAlloc),
            hook ("GlobalAlloc", hookGlobalAlloc, realGlobalAlloc),
            hook ("VirtualAlloc", hookVirtualAlloc, realVirtualAlloc),
            hook ("EnterCriticalSection", hookEnterCriticalSection, realEnterCriticalSection),
            hook ("TryEnterCriticalSection", hookTryEnterCriticalSection, realTryEnterCriticalSection),
            hook ("AcquireSRWLockExclusive", hookAcquireSRWLockExclusive, realAcquireSRWLockExclusive),
            hook ("AcquireSRWLockShared", hookAcquireSRWLockShared, realAcquireSRWLockShared),
            hook ("WaitForSingleObject", hookWaitForSingleObject, realWaitForSingleObject),
            hook ("WaitForSingleObjectEx", hookWaitForSingleObjectEx, realWaitForSingleObjectEx),
            hook ("WaitForMultipleObjects", hookWaitForMultipleObjects, realWaitForMultipleObjects),
            hook ("SleepConditionVariableCS", hookSleepConditionVariableCS, realSleepConditionVariableCS),
            hook ("SleepConditionVariableSRW", hookSleepConditionVariableSRW, realSleepConditionVariableSRW),
        };

        // A null name gives the executable itself, not a DLL. The addresses in its headers and
        // tables are offsets from this base, hence the additions below.
        auto* base = reinterpret_cast<BYTE*> (GetModuleHandleW (nullptr));
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*> (base);
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*> (base + dos->e_lfanew);
        const auto& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];

        // An address of 0 means that the image has no import table.
        if (imports.VirtualAddress == 0)
            return false;

        int replaced = 0;

        // One descriptor per imported DLL; a descriptor without a name ends the array.
        for (auto* dll = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*> (base + imports.VirtualAddress);
             dll->Name != 0; ++dll)
        {
            if (dll->OriginalFirstThunk == 0)
                continue; // no name table: nothing to match

            // Two arrays run in parallel: the first keeps the imported names, the second holds the
            // addresses that the loader filled in. Entry 5 of one belongs to entry 5 of the other,
            // so both must advance together.
            auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*> (base + dll->OriginalFirstThunk);
            auto* entries = reinterpret_cast<IMAGE_THUNK_DATA*> (base + dll->FirstThunk);

            for (; names->u1.AddressOfData != 0; ++names, ++entries)
            {
                // An import by number has no name, and its value must not be followed as an
                // offset.
                if (IMAGE_SNAP_BY_ORDINAL (names->u1.Ordinal))
                    continue;

                const auto* name = reinterpret_cast<const char*> (
                    reinterpret_cast<const IMAGE_IMPORT_BY_NAME*> (base + names->u1.AddressOfData)->Name);

                for (const auto& h : hooks)
                {
                    if (std::strcmp (name, h.name) != 0)
                        continue;

                    DWORD protection = 0;

                    // The table may be read-only by now, and writing to it would then crash. On
                    // failure the entries already replaced stay replaced and keep working, as
                    // their originals are saved.
                    if (! VirtualProtect (&entries->u1.Function, sizeof (entries->u1.Function), PAGE_READWRITE,
                                          &protection))
                        return false;

                    *h.original = reinterpret_cast<void*> (entries->u1.Function);
                    // Switched only after the original is saved: a call arriving in between would
                    // otherwise forward to a null pointer.
                    entries->u1.Function = reinterpret_cast<ULONG_PTR> (h.replacement);
                    // Puts the former protection back. The call needs somewhere to store the old
                    // value, so the same variable is reused.
                    VirtualProtect (&entries->u1.Function, sizeof (entries->u1.Function), protection, &protection);
                    ++replaced;
                }
            }
        }

        return replaced > 0;
    }

    // Nothing reads the value; its initialiser is what runs replaceImports before main.
    [[maybe_unused]] const bool importsReplaced = replaceImports();
} // namespace

// The linker matches these functions by plain symbol name, so they need C linkage.
extern "C"
{
    // Every std::mutex lock of the C++ runtime ends up in one of these (winpthread).
    int __real_pthread_mutex_lock (pthread_mutex_t*);
    int __real_pthread_mutex_trylock (pthread_mutex_t*);
    int __real_pthread_rwlock_rdlock (pthread_rwlock_t*);
    int __real_pthread_rwlock_wrlock (pthread_rwlock_t*);

    // With --wrap, calls to pthread_mutex_lock are linked to this function, and the __real_ name
    // leads to the library's own.
    int __wrap_pthread_mutex_lock (pthread_mutex_t* m)
    {
        countLock();
        return __real_pthread_mutex_lock (m);
    }

    // Counted before the outcome is known, so a busy mutex counts as well.
    int __wrap_pthread_mutex_trylock (pthread_mutex_t* m)
    {
        countLock();
        return __real_pthread_mutex_trylock (m);
    }

    // Shared locks count just like exclusive ones.
    int __wrap_pthread_rwlock_rdlock (pthread_rwlock_t* l)
    {
        countLock();
        return __real_pthread_rwlock_rdlock (l);
    }

    int __wrap_pthread_rwlock_wrlock (pthread_rwlock_t* l)
    {
        countLock();
        return __real_pthread_rwlock_wrlock (l);
    }
}
