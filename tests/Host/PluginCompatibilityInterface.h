#pragma once

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ibstream.h>

// The host's own declaration of the compatibility interface, written from its published interface
// ID and method; the plug-in declares it separately, so a wrong ID on either side shows up here.
namespace Steinberg
{
    class IPluginCompatibility : public FUnknown
    {
    public:
        virtual tresult PLUGIN_API getCompatibilityJSON (IBStream* stream) = 0;

        static const FUID iid;
    };

    DECLARE_CLASS_IID (IPluginCompatibility, 0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6)
}
