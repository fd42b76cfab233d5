#include "KavrelPluginCompatibility.h"
#include "KavrelVst3Classes.h"

#include <cstring>
#include <string>

namespace Steinberg
{
    DEF_CLASS_IID (IPluginCompatibility)
}

namespace kavrel::vst3
{
    using namespace Steinberg;

    tresult PLUGIN_API KavrelPluginCompatibility::queryInterface (const TUID iid, void** obj)
    {
        if (obj == nullptr)
            return kInvalidArgument;

        if (FUnknownPrivate::iidEqual (iid, IPluginCompatibility::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
        {
            addRef();
            *obj = static_cast<IPluginCompatibility*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API KavrelPluginCompatibility::addRef()
    {
        return ++refCount;
    }

    uint32 PLUGIN_API KavrelPluginCompatibility::release()
    {
        const auto remaining = --refCount;

        if (remaining == 0)
            delete this;

        return remaining;
    }

    const char* KavrelPluginCompatibility::getJson()
    {
        // The class ID in the SDK's FUID string form: the four 32-bit words as 32 upper-case hex
        // digits. FUID::toString gives the same text for the COM-compatible layout of the Windows
        // build and for this platform's layout, so the description reads the same everywhere.
        static const std::string json = []
        {
            char8 hex[33] = {};
            FUID::fromTUID (audioModuleClassId).toString (hex);
            return std::string ("[{\"New\": \"") + hex + "\", \"Old\": []}]";
        }();

        return json.c_str();
    }

    tresult PLUGIN_API KavrelPluginCompatibility::getCompatibilityJSON (IBStream* stream)
    {
        if (stream == nullptr)
            return kInvalidArgument;

        const auto* json = getJson();
        const auto numBytes = (int32) std::strlen (json);
        int32 numWritten = 0;

        if (stream->write (const_cast<char*> (json), numBytes, &numWritten) != kResultOk || numWritten != numBytes)
            return kResultFalse;

        return kResultOk;
    }
}
