#pragma once

#include <juce_core/juce_core.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <memory>

namespace kavrel::test
{
    /** The built bundle in this build tree, ".../KAVREL MOD Free.vst3". */
    juce::File getBuiltBundle();

    /** The module binary inside a bundle: Contents/x86_64-linux/<name>.so on Linux,
        Contents/x86_64-win/<name>.vst3 on Windows.
    */
    juce::File getBundleModule (const juce::File& bundle);

    /** What JUCE's VST 3 hosting is given to scan: the bundle folder on Linux; on Windows JUCE
        7.0.5 opens the path it is given as the DLL, so the module inside the bundle.
    */
    juce::String getScanPath (const juce::File& bundle);

    /** The bundle's module opened as a VST 3 host does: dlopen, ModuleEntry, GetPluginFactory on
        Linux (LoadLibrary, InitDll, GetPluginFactory on Windows); and on destruction the factory
        released, ModuleExit (ExitDll) and dlclose. For checks on the raw factory and on the
        component and controller the factory creates.

        [message thread]
    */
    class RawVst3Module
    {
    public:
        /** Null, with a reason in error, when the module or its entry points cannot be found. */
        static std::unique_ptr<RawVst3Module> open (const juce::File& bundle, juce::String& error);
        ~RawVst3Module();

        Steinberg::IPluginFactory& getFactory() const { return *factory; }
        Steinberg::IPtr<Steinberg::IPluginFactory2> getFactory2() const;
        Steinberg::IPtr<Steinberg::IPluginFactory3> getFactory3() const;

        /** An instance of the class, asked for interface I; null when the factory refuses. */
        template <class I>
        Steinberg::IPtr<I> create (const Steinberg::TUID classId) const
        {
            void* obj = nullptr;

            if (factory->createInstance (classId, I::iid, &obj) != Steinberg::kResultOk || obj == nullptr)
                return {};

            return Steinberg::owned (static_cast<I*> (obj));
        }

        /** The host application object handed to the plug-in's initialize calls. */
        Steinberg::FUnknown* getHostContext() const { return hostContext.get(); }

        /** The audio module and its edit controller, created from the factory, initialised and
            connected to each other, as a host sets them up before it shows parameters.
        */
        struct Pair
        {
            Steinberg::IPtr<Steinberg::Vst::IComponent> component;
            Steinberg::IPtr<Steinberg::Vst::IAudioProcessor> processor;
            Steinberg::IPtr<Steinberg::Vst::IEditController> controller;
            Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> componentPoint, controllerPoint;

            ~Pair();
        };

        /** Null when any step fails; error says which. */
        std::unique_ptr<Pair> createConnectedPair (juce::String& error) const;

    private:
        RawVst3Module() = default;

        juce::DynamicLibrary library;
        Steinberg::IPluginFactory* factory = nullptr;
        Steinberg::IPtr<Steinberg::FUnknown> hostContext;
    };

    /** A UTF-16 VST 3 string as a juce::String. */
    juce::String toJuceString (const Steinberg::Vst::TChar* text);
}
