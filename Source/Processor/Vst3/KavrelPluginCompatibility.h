#pragma once

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ibstream.h>

#include <atomic>

namespace Steinberg
{
    /** The host asks this of a "Plugin Compatibility Class" instance to learn which older class IDs
        a class replaces. The SDK headers that ship with our JUCE predate it, so it is declared here
        with its published interface ID and its single method.
    */
    class IPluginCompatibility : public FUnknown
    {
    public:
        /** Writes the compatibility description, UTF-8 JSON text, to the stream. */
        virtual tresult PLUGIN_API getCompatibilityJSON (IBStream* stream) = 0;

        static const FUID iid;
    };

    DECLARE_CLASS_IID (IPluginCompatibility, 0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6)
}

namespace kavrel::vst3
{
    /** The instance behind the factory's third class. It replaces no older class, so the JSON it
        writes is an empty list of replacements, "[]".

        [any thread] stateless apart from its reference count.
    */
    class KavrelPluginCompatibility : public Steinberg::IPluginCompatibility
    {
    public:
        KavrelPluginCompatibility() = default;
        virtual ~KavrelPluginCompatibility() = default;

        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
        Steinberg::uint32 PLUGIN_API addRef() override;
        Steinberg::uint32 PLUGIN_API release() override;

        Steinberg::tresult PLUGIN_API getCompatibilityJSON (Steinberg::IBStream* stream) override;

        /** The JSON text getCompatibilityJSON writes, without a terminating zero. */
        static const char* getJson();

    private:
        std::atomic<Steinberg::uint32> refCount { 1 };
    };
}
