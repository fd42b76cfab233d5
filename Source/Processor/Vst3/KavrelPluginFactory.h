#pragma once

#include <pluginterfaces/base/ipluginbase.h>

#include <atomic>

namespace kavrel::vst3
{
    /** The module's plug-in factory: a thin layer over the factory JUCE's wrapper builds.

        JUCE's factory registers the audio module and the edit controller and stays in charge of
        them; this layer adds the "Plugin Compatibility Class" as the third class, puts the
        block-length guard in front of every audio module instance it creates and the controller
        guard in front of every edit controller. Factory and class
        information of the first two classes is JUCE's, unchanged.

        [message thread] hosts query and create through the factory on their main thread.
    */
    class KavrelPluginFactory : public Steinberg::IPluginFactory3
    {
    public:
        /** Takes over one reference to JUCE's factory. */
        explicit KavrelPluginFactory (Steinberg::IPluginFactory* juceFactory);

        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override;
        Steinberg::uint32 PLUGIN_API addRef() override;
        Steinberg::uint32 PLUGIN_API release() override;

        Steinberg::tresult PLUGIN_API getFactoryInfo (Steinberg::PFactoryInfo* info) override;
        Steinberg::int32 PLUGIN_API countClasses() override;
        Steinberg::tresult PLUGIN_API getClassInfo (Steinberg::int32 index, Steinberg::PClassInfo* info) override;
        Steinberg::tresult PLUGIN_API createInstance (Steinberg::FIDString cid, Steinberg::FIDString iid,
                                                      void** obj) override;

        Steinberg::tresult PLUGIN_API getClassInfo2 (Steinberg::int32 index, Steinberg::PClassInfo2* info) override;

        Steinberg::tresult PLUGIN_API getClassInfoUnicode (Steinberg::int32 index,
                                                           Steinberg::PClassInfoW* info) override;
        Steinberg::tresult PLUGIN_API setHostContext (Steinberg::FUnknown* context) override;

        /** The class information of the compatibility class, the same in every form. */
        static const Steinberg::PClassInfo2& getCompatibilityClassInfo();

    private:
        virtual ~KavrelPluginFactory();

        // Index of our own class: it follows JUCE's classes.
        Steinberg::int32 compatibilityIndex() const noexcept { return numJuceClasses; }

        std::atomic<Steinberg::uint32> refCount { 1 };
        Steinberg::IPluginFactory* juce = nullptr;
        Steinberg::IPluginFactory2* juce2 = nullptr;
        Steinberg::IPluginFactory3* juce3 = nullptr;
        Steinberg::int32 numJuceClasses = 0;
    };
}
