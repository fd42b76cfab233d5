#pragma once

#include <juce_core/juce_core.h>

// The few places where the plug-in touches the operating system directly. Everything else goes
// through JUCE; these are kept behind one small seam so the rest of the code, and the tests,
// never depend on a platform call.
namespace kavrel::platform
{
    // The user's application data folder: on Linux ~/.config (JUCE resolves "~" through $HOME),
    // on Windows the roaming application-data folder (%APPDATA%); File() when the system has none.
    juce::File getApplicationDataFolder();

    // Per-user data folder: <application data>/<manufacturer>/<plug-in name>, the build's names.
    // The folder is not created here.
    juce::File getUserDataFolder();

    // The editor's window settings: Window.xml in the per-user data folder; File() when the
    // system has no application data folder.
    juce::File getWindowSettingsFile();

    // Creates a folder and any missing folders above it. Other processes or threads may create the
    // same folders at the same time (two instances saving on first use): a level someone else made
    // meanwhile counts as made. Fails only when the folder cannot be there. [any thread]
    juce::Result createFolder (const juce::File& folder);

    // A process environment variable; empty when unset. [any thread]
    juce::String getEnvironmentVariable (const char* name);

    // True when the variable is defined, even with an empty value. [any thread]
    bool isEnvironmentVariableSet (const char* name);

    // Keeps the module that contains this code loaded for the rest of the process, so that a
    // thread still running our code cannot outlive its code. Returns false when it could not pin.
    bool pinModule();

    // An exclusive lock on a folder, shared by every process that takes the same lock: held from
    // construction until destruction, when it could be taken within the timeout (milliseconds).
    // The folder is created when missing. Locking the folder rather than a file in it leaves
    // nothing behind, and a file in it that is replaced by renaming stays covered.
    // Exclusive between processes; within one process two locks on one folder exclude each other
    // on Linux, macOS and Windows, and the preset store takes it on the message thread only.
    // [any thread]
    class ScopedFolderLock
    {
    public:
        ScopedFolderLock (const juce::File& folder, int timeoutMilliseconds);
        ~ScopedFolderLock();

        bool isHeld() const noexcept { return held; }

    private:
        bool held = false;
        int descriptor = -1;
        std::unique_ptr<juce::InterProcessLock> namedLock;

#if JUCE_WINDOWS
        void* mutex = nullptr;
        juce::String lockName;

        static bool claimInThisProcess (const juce::String& name);
        static void releaseInThisProcess (const juce::String& name);
#endif

        JUCE_DECLARE_NON_COPYABLE (ScopedFolderLock)
    };
}
