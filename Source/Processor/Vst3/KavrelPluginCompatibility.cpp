#include "KavrelPluginCompatibility.h"

#include <cstring>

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

        if (FUnknownPrivate::iidEqual (iid, IPluginCompatibility::iid)
            || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
        {
            addRef();
            *obj = static_cast<IPluginCompatibility*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API KavrelPluginCompatibility::addRef() { return ++refCount; }

    uint32 PLUGIN_API KavrelPluginCompatibility::release()
    {
        const auto remaining = --refCount;

        if (remaining == 0)
            delete this;

        return remaining;
    }

    const char* KavrelPluginCompatibility::getJson()
    {
        // This is the plug-in's first release: its class replaces no older class, so the list of
        // replacements is empty. (An entry naming the class as "New" with an empty "Old" list
        // carries no meaning, and the SDK's own reader refuses it: every entry needs at least one
        // old ID.)
        return "[]";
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
