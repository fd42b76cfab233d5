#include "Platform.h"

#include <cstdlib>

#if JUCE_WINDOWS
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shlobj.h>
#elif JUCE_LINUX || JUCE_BSD || JUCE_MAC
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace kavrel::platform
{
    juce::File getUserDataFolder()
    {
        return getApplicationDataFolder().getChildFile (JucePlugin_Manufacturer).getChildFile (JucePlugin_Name);
    }

    juce::File getWindowSettingsFile()
    {
        if (getApplicationDataFolder() == juce::File())
            return {};

        return getUserDataFolder().getChildFile ("Window.xml");
    }

    juce::Result createFolder (const juce::File& requested)
    {
        if (requested == juce::File())
            return juce::Result::fail ("no folder");

        // A path of its own: on Windows JUCE writes the wide form of a path into the text's shared
        // buffer when it calls the system, so two threads creating through one juce::File (or
        // copies of it, which share the text) would write into the same buffer at once.
        const juce::File folder (juce::String::fromUTF8 (requested.getFullPathName().toRawUTF8()));

        // JUCE creates the missing levels one by one and gives up on the first that fails; a level
        // that failed because another creator got there first exists now, so the next try goes
        // further. One try per missing level is enough; a real failure fails every try.
        int missingLevels = 1;

        for (auto above = folder.getParentDirectory(); ! above.isDirectory() && above != above.getParentDirectory();
             above = above.getParentDirectory())
            ++missingLevels;

        auto result = juce::Result::ok();

        for (int attempt = 0; attempt <= missingLevels; ++attempt)
        {
            result = folder.createDirectory();

            if (result.wasOk() || folder.isDirectory())
                return juce::Result::ok();
        }

        return result;
    }

#if JUCE_WINDOWS

    juce::File getApplicationDataFolder()
    {
        // The roaming application-data folder, which the shell is not asked to create. Without one
        // the base path stays empty.
        WCHAR appData[MAX_PATH + 1] = {};

        if (SHGetSpecialFolderPathW (nullptr, appData, CSIDL_APPDATA, FALSE))
            return juce::File (juce::String (appData));

        return {};
    }

    juce::String getEnvironmentVariable (const char* name)
    {
        if (name == nullptr || *name == 0)
            return {};

        const auto wideName = juce::String::fromUTF8 (name);

        // Sizes in UTF-16 units. A value that does not fit reports the size it needs (terminator
        // included); it can change between two calls, so the read repeats until it fits.
        for (DWORD size = 256;;)
        {
            juce::HeapBlock<WCHAR> buffer (size + 1, true);
            const auto length = GetEnvironmentVariableW (wideName.toWideCharPointer(), buffer.get(), size);

            if (length == 0)
                return {};

            if (length < size)
                return juce::String (buffer.get());

            size = length;
        }
    }

    bool isEnvironmentVariableSet (const char* name)
    {
        if (name == nullptr || *name == 0)
            return false;

        // A defined variable reports the buffer size it needs, at least 1 for the terminator of an
        // empty value.
        return GetEnvironmentVariableW (juce::String::fromUTF8 (name).toWideCharPointer(), nullptr, 0) != 0;
    }

    bool pinModule()
    {
        // A pinned module stays loaded until the process ends, whatever FreeLibrary calls follow.
        HMODULE module = nullptr;

        return GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                   reinterpret_cast<LPCWSTR> (&pinModule), &module)
               != 0;
    }

#else

    juce::File getApplicationDataFolder()
    {
        return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    }

    juce::String getEnvironmentVariable (const char* name)
    {
        if (name == nullptr)
            return {};

        if (const auto* value = std::getenv (name))
            return juce::String::fromUTF8 (value);

        return {};
    }

    bool isEnvironmentVariableSet (const char* name) { return name != nullptr && std::getenv (name) != nullptr; }

    bool pinModule()
    {
#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
        Dl_info info {};

        if (dladdr (reinterpret_cast<const void*> (&pinModule), &info) == 0 || info.dli_fname == nullptr)
            return false;

        // A second reference with RTLD_NODELETE makes the loader keep the module after the host's
        // dlclose. The handle itself is intentionally never closed.
        if (dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr)
            return true;

        // Code linked into the executable itself can never be unloaded. The loader names the
        // executable by its invocation path, which need not be absolute.
        const auto path = juce::String::fromUTF8 (info.dli_fname);

        if (! juce::File::isAbsolutePath (path))
            return true;

        return juce::File (path).getLinkedTarget() == juce::File ("/proc/self/exe").getLinkedTarget();
#else
        return false;
#endif
    }

#endif

//==============================================================================
#if JUCE_WINDOWS
    namespace
    {
        // The folder locks this process holds, by name. [any thread]
        juce::CriticalSection heldFoldersLock;
        juce::StringArray heldFolders;
    }

    bool ScopedFolderLock::claimInThisProcess (const juce::String& name)
    {
        const juce::ScopedLock sl (heldFoldersLock);

        if (heldFolders.contains (name))
            return false;

        heldFolders.add (name);
        return true;
    }

    void ScopedFolderLock::releaseInThisProcess (const juce::String& name)
    {
        const juce::ScopedLock sl (heldFoldersLock);
        heldFolders.removeString (name);
    }
#endif

    ScopedFolderLock::ScopedFolderLock (const juce::File& folder, int timeoutMilliseconds)
    {
        if (! createFolder (folder).wasOk())
            return;

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
        // flock locks belong to the open folder, not to the process, so closing another descriptor of
        // the same folder elsewhere in the process cannot drop this lock (fcntl locks would).
        descriptor = open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

        if (descriptor < 0)
            return;

        const auto giveUpAt = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMilliseconds);

        for (;;)
        {
            if (flock (descriptor, LOCK_EX | LOCK_NB) == 0)
            {
                held = true;
                return;
            }

            if ((errno != EWOULDBLOCK && errno != EINTR) || juce::Time::getMillisecondCounter() >= giveUpAt)
                break;

            juce::Thread::sleep (2);
        }

        close (descriptor);
        descriptor = -1;
#elif JUCE_WINDOWS
        // A named mutex per folder (paths compare case-blind) keeps processes apart. A mutex is
        // re-entrant for the thread that owns it, so holders inside this process are also kept apart
        // by the process's list of held folders.
        lockName =
            "KavrelFolderLock_" + juce::String::toHexString (folder.getFullPathName().toLowerCase().hashCode64());
        const auto giveUpAt = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMilliseconds);

        for (;;)
        {
            if (claimInThisProcess (lockName))
                break;

            if (juce::Time::getMillisecondCounter() >= giveUpAt)
                return;

            juce::Thread::sleep (2);
        }

        mutex = CreateMutexW (nullptr, FALSE, ("Local\\" + lockName).toWideCharPointer());

        if (mutex != nullptr)
        {
            const auto now = juce::Time::getMillisecondCounter();
            const auto wait = WaitForSingleObject (mutex, now >= giveUpAt ? 0 : (DWORD) (giveUpAt - now));

            // An abandoned mutex (its holder ended without releasing it) is ours now.
            held = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
        }

        if (! held)
        {
            if (mutex != nullptr)
                CloseHandle (mutex);

            mutex = nullptr;
            releaseInThisProcess (lockName);
        }
#else
        // Elsewhere the framework's named lock, named after the folder.
        const auto name =
            "KavrelFolderLock_" + juce::String::toHexString (folder.getFullPathName().toLowerCase().hashCode64());
        namedLock = std::make_unique<juce::InterProcessLock> (name);
        held = namedLock->enter (timeoutMilliseconds);
#endif
    }

    ScopedFolderLock::~ScopedFolderLock()
    {
#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
        if (descriptor >= 0)
        {
            if (held)
                flock (descriptor, LOCK_UN);

            close (descriptor);
        }
#elif JUCE_WINDOWS
        if (held)
        {
            ReleaseMutex (mutex);
            CloseHandle (mutex);
            releaseInThisProcess (lockName);
        }
#else
        if (held)
            namedLock->exit();
#endif
    }

} // namespace kavrel::platform
