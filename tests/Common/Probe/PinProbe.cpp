// A loadable module holding the platform layer, for the pinning test: the test opens it with
// dlopen, as a host opens the plug-in, and asks it to pin itself.
#include "Common/Platform.h"

extern "C" __attribute__ ((visibility ("default"))) int kavrelPinProbe()
{
    return kavrel::platform::pinModule() ? 1 : 0;
}
