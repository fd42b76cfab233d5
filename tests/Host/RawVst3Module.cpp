/*
 * Loads the plug-in's module from its bundle and talks to its VST 3 factory directly, without
 * JUCE's plug-in hosting. Opening resolves the exported functions, runs the platform's entry
 * function, fetches the factory and offers it a host context. From that factory a component and
 * its controller can be created, initialised with the same context and connected to each other.
 * Teardown runs the other way: a pair disconnects and terminates its objects, and the module
 * releases the factory before it leaves and unloads the library. Each pair or interface pointer
 * obtained from a module must be gone before the module is destroyed, because releasing it runs
 * code inside the library.
 */
#include "RawVst3Module.h"
#include "PluginCompatibilityInterface.h"

#include <public.sdk/source/vst/hosting/hostclasses.h>

namespace Steinberg
{
    // The header only declares the interface's iid; this line defines it. It belongs in one source
    // file of the program, as a second definition would clash when linking.
    DEF_CLASS_IID (IPluginCompatibility)
}

namespace kavrel::test
{
    using namespace Steinberg;

    juce::File getBuiltBundle() { return juce::File (KAVREL_BUILT_BUNDLE); }

    juce::String toJuceString (const Vst::TChar* text)
    {
        // Both character types are 16 bits wide, so the cast changes only the type and converts
        // nothing. The text must end in a null character, because the string is read up to it.
        return juce::String (
            juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
    }

    juce::File getBundleModule (const juce::File& bundle)
    {
#if JUCE_WINDOWS
        return bundle.getChildFile ("Contents").getChildFile ("x86_64-win").getChildFile (bundle.getFileName());
#else
        // On Linux the extension is replaced, so "KAVREL MOD Free.vst3" holds "KAVREL MOD
        // Free.so"; on Windows the module keeps the bundle's full file name.
        return bundle.getChildFile ("Contents")
            .getChildFile ("x86_64-linux")
            .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
#endif
    }

    juce::String getScanPath (const juce::File& bundle)
    {
#if JUCE_WINDOWS
        return getBundleModule (bundle).getFullPathName();
#else
        return bundle.getFullPathName();
#endif
    }

    namespace
    {
#if JUCE_WINDOWS
        constexpr auto entryName = "InitDll";
        constexpr auto exitName = "ExitDll";
#else
        constexpr auto entryName = "ModuleEntry";
        constexpr auto exitName = "ModuleExit";
#endif
    }

    std::unique_ptr<RawVst3Module> RawVst3Module::open (const juce::File& bundle, juce::String& error)
    {
        const auto moduleFile = getBundleModule (bundle);

        // The constructor is private, so std::make_unique cannot call it. Ownership starts here so
        // that each early return below destroys the object and closes the library.
        std::unique_ptr<RawVst3Module> module (new RawVst3Module());

        if (! module->library.open (moduleFile.getFullPathName()))
        {
            error = "cannot open " + moduleFile.getFullPathName();
            return {};
        }

        using FactoryFn = IPluginFactory*(PLUGIN_API*) ();

        auto* entry = module->library.getFunction (entryName);
        auto* getFactory = reinterpret_cast<FactoryFn> (module->library.getFunction ("GetPluginFactory"));

        // The exit function is looked up before the entry function runs, so a module that could
        // not be left again is never entered.
        if (entry == nullptr || getFactory == nullptr || module->library.getFunction (exitName) == nullptr)
        {
            error = juce::String ("the module lacks ") + entryName + ", " + exitName + " or GetPluginFactory";
            return {};
        }

#if JUCE_WINDOWS
        const auto entered = reinterpret_cast<bool (*)()> (entry)();
#else
        // ModuleEntry takes the handle of the loaded library, whereas InitDll takes no argument;
        // hence the two casts.
        const auto entered = reinterpret_cast<bool (*) (void*)> (entry) (module->library.getNativeHandle());
#endif

        if (! entered)
        {
            error = juce::String (entryName) + " failed";
            return {};
        }

        // The factory may be requested only after the entry function has succeeded. The raw
        // pointer carries one reference, which the destructor gives back.
        module->factory = getFactory();

        if (module->factory == nullptr)
        {
            error = "GetPluginFactory returned nothing";
            return {};
        }

        module->hostContext = owned (static_cast<FUnknown*> (new Vst::HostApplication()));

        // IPluginFactory3 is optional: a factory without it gives null here, and opening still
        // succeeds.
        if (auto factory3 = module->getFactory3())
            factory3->setHostContext (module->hostContext.get());

        return module;
    }

    // The order matters: the factory's release and the exit function are both code in the library,
    // so the library closes last.
    RawVst3Module::~RawVst3Module()
    {
        if (factory != nullptr)
        {
            factory->release();

            using ExitFn = bool (*)();

            if (auto* exit = reinterpret_cast<ExitFn> (library.getFunction (exitName)))
                exit();
        }

        library.close();
    }

    // The query gives null when the factory does not support the interface; otherwise the result
    // holds a reference of its own.
    IPtr<IPluginFactory2> RawVst3Module::getFactory2() const { return FUnknownPtr<IPluginFactory2> (factory); }

    IPtr<IPluginFactory3> RawVst3Module::getFactory3() const { return FUnknownPtr<IPluginFactory3> (factory); }

    //==============================================================================
    std::unique_ptr<RawVst3Module::Pair> RawVst3Module::createConnectedPair (juce::String& error) const
    {
        auto pair = std::make_unique<Pair>();

        PClassInfo info;

        // Class 0 is taken to be the audio module. If another kind of class came first, asking it
        // for IComponent would fail in the next step.
        if (factory->getClassInfo (0, &info) != kResultOk)
        {
            error = "no class 0";
            return {};
        }

        pair->component = create<Vst::IComponent> (info.cid);

        if (pair->component == nullptr || pair->component->initialize (hostContext.get()) != kResultOk)
        {
            error = "the audio module does not initialise";
            return {};
        }

        // This is a second interface of the component object, not a new object, so it needs no
        // initialize or terminate of its own.
        pair->processor = FUnknownPtr<Vst::IAudioProcessor> (pair->component.get());

        TUID controllerId;

        if (pair->processor == nullptr || pair->component->getControllerClassId (controllerId) != kResultOk)
        {
            error = "the audio module names no processor or controller";
            return {};
        }

        // The class ID comes from the component itself, so the controller is the one the plug-in
        // pairs with it.
        pair->controller = create<Vst::IEditController> (controllerId);

        if (pair->controller == nullptr || pair->controller->initialize (hostContext.get()) != kResultOk)
        {
            error = "the edit controller does not initialise";
            return {};
        }

        pair->componentPoint = FUnknownPtr<Vst::IConnectionPoint> (pair->component.get());
        pair->controllerPoint = FUnknownPtr<Vst::IConnectionPoint> (pair->controller.get());

        if (pair->componentPoint == nullptr || pair->controllerPoint == nullptr)
        {
            error = "no connection points";
            return {};
        }

        // Each call tells one side about its peer, so both are needed for messages to travel in
        // both directions.
        pair->componentPoint->connect (pair->controllerPoint);
        pair->controllerPoint->connect (pair->componentPoint);
        return pair;
    }

    RawVst3Module::Pair::~Pair()
    {
        // Nothing can fail between finding both points and connecting them, so two non-null points
        // mean a connected pair. A pair abandoned earlier skips this step.
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }

        // Termination follows the disconnect and runs in reverse order of initialisation. The
        // smart pointers drop their references only after this body, so the objects still exist
        // during these calls.
        if (controller != nullptr)
            controller->terminate();

        if (component != nullptr)
            component->terminate();
    }
}
