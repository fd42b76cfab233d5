// A loadable module holding the platform layer, for the pinning test: the test opens it with
// dlopen, as a host opens the plug-in, and asks it to pin itself.
#include "Common/Platform.h"

#if JUCE_WINDOWS
#define KAVREL_PROBE_EXPORT __declspec(dllexport)
#else
#define KAVREL_PROBE_EXPORT __attribute__ ((visibility ("default")))
#endif

extern "C" KAVREL_PROBE_EXPORT int kavrelPinProbe() { return kavrel::platform::pinModule() ? 1 : 0; }
