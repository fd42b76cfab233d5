#include "Platform.h"

#include <cstdlib>

#if JUCE_LINUX || JUCE_BSD || JUCE_MAC
 #include <dlfcn.h>
#endif

namespace kavrel::platform
{

juce::File getUserDataFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Morlo")
        .getChildFile ("KAVREL MOD Free");
}

juce::String getEnvironmentVariable (const char* name)
{
    if (name == nullptr)
        return {};

    if (const auto* value = std::getenv (name))
        return juce::String::fromUTF8 (value);

    return {};
}

bool isEnvironmentVariableSet (const char* name)
{
    return name != nullptr && std::getenv (name) != nullptr;
}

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

    return juce::File (path).getLinkedTarget()
        == juce::File ("/proc/self/exe").getLinkedTarget();
   #else
    return false;
   #endif
}

} // namespace kavrel::platform
