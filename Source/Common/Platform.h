#pragma once

#include <juce_core/juce_core.h>

// The few places where the plug-in touches the operating system directly. Everything else goes
// through JUCE; these are kept behind one small seam so the rest of the code, and the tests,
// never depend on a platform call.
namespace kavrel::platform
{
    // Per-user data folder: <application data>/Morlo/KAVREL MOD Free. On Linux the application
    // data folder is ~/.config (JUCE resolves "~" through $HOME). The folder is not created here.
    juce::File getUserDataFolder();

    // A process environment variable; empty when unset. [any thread]
    juce::String getEnvironmentVariable (const char* name);

    // True when the variable is defined, even with an empty value. [any thread]
    bool isEnvironmentVariableSet (const char* name);

    // Keeps the module that contains this code loaded for the rest of the process, so that a
    // thread still running our code cannot outlive its code. Returns false when it could not pin.
    bool pinModule();
}
