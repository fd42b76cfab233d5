/*
 * Loads a VST 3 bundle through JUCE's hosting and drives the instance for offline rendering.
 * load() describes the plug-in from its module's factory, falls back to JUCE's full scan, and
 * remembers the description for later loads. Channel count, parameters, presets and bypass are set
 * on the loaded instance before prepare(), which delivers pending parameter changes with a silent
 * block; process() then runs block by block. All HostedPlugin objects share the cache, the count
 * of loaded instances and one kept instance, which outlives its owner until unloadKeptInstance()
 * or endRun().
 */
#include "HostedPlugin.h"

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#if ! JUCE_WINDOWS
#include <sys/utsname.h>
#endif

namespace kavrel::render
{
    namespace
    {
        // The length limit passed to the plug-in for parameter names and value texts. Lookups
        // compare texts fetched with the same limit.
        constexpr int nameLength = 128;
        constexpr int maxChoices = 256;

        // Choice texts of a stepped parameter with a handful of steps; empty for continuous ones.
        juce::StringArray getChoices (const juce::AudioProcessorParameter& parameter)
        {
            juce::StringArray choices;
            const auto steps = parameter.getNumSteps();

            // At least two steps are needed, as the loop below divides by steps - 1. A parameter
            // with more than maxChoices steps is treated as a number with a range.
            if (! parameter.isDiscrete() || steps < 2 || steps > maxChoices)
                return choices;

            // Asks for the text at evenly spaced positions from 0 to 1: four steps are read at 0,
            // 1/3, 2/3 and 1.
            for (int i = 0; i < steps; ++i)
                choices.add (parameter.getText ((float) i / (float) (steps - 1), nameLength));

            return choices;
        }

        // Splits "10.0 Hz" into 10.0 and "Hz". Returns false when the text has no leading number.
        bool splitNumberAndUnit (const juce::String& text, double& number, juce::String& unit)
        {
            const auto utf8 = text.trim().toStdString();
            char* end = nullptr;
            number = std::strtod (utf8.c_str(), &end);

            // strtod leaves `end` at the start when it finds no number. It also accepts "inf" and
            // "nan", which are no use as a parameter value.
            if (end == utf8.c_str() || ! std::isfinite (number))
                return false;

            // Whatever follows the number counts as the unit, so a bare "50" gives an empty one.
            unit = juce::String::fromUTF8 (end).trim();
            return true;
        }

        // The range a continuous parameter shows at its two ends, in its own units.
        struct DisplayRange
        {
            double minimum = 0.0, maximum = 1.0;
            juce::String minimumText, maximumText, unit;
        };

        // Learns the range by asking for the texts at 0 and 1, as the normalised value says
        // nothing about real units. The unit is taken from the upper end.
        DisplayRange getDisplayRange (const juce::AudioProcessorParameter& parameter)
        {
            DisplayRange range;
            range.minimumText = parameter.getText (0.0f, nameLength);
            range.maximumText = parameter.getText (1.0f, nameLength);

            juce::String ignored;
            splitNumberAndUnit (range.minimumText, range.minimum, ignored);
            splitNumberAndUnit (range.maximumText, range.maximum, range.unit);

            // A parameter may show falling numbers as its normalised value rises. The numbers are
            // put in order for the range check; the texts keep the plug-in's order.
            if (range.minimum > range.maximum)
                std::swap (range.minimum, range.maximum);

            return range;
        }

        juce::String currentText (const juce::AudioProcessorParameter& parameter)
        {
            return parameter.getText (parameter.getValue(), nameLength);
        }
    }

    namespace
    {
        // HostedPlugins holding an instance, and the last one let go while none was held (see
        // unload()). [message thread]
        int numLoaded = 0;
        std::unique_ptr<juce::AudioPluginInstance> keptInstance;
    }

    HostedPlugin::HostedPlugin() { formatManager.addFormat (new juce::VST3PluginFormat()); }

    // release() comes first because it needs the instance. It also detaches the play head, so an
    // instance that unload() keeps does not point to one that may soon be gone.
    HostedPlugin::~HostedPlugin()
    {
        release();
        unload();
    }

    // Gives up this object's instance. With two plug-ins loaded, the first unload() lowers the
    // count to 1 and destroys its instance; the second lowers it to 0 and moves its instance to
    // keptInstance, if that is free. Calling it with nothing loaded leaves the count alone.
    void HostedPlugin::unload()
    {
        if (instance == nullptr)
            return;

        if (--numLoaded == 0 && keptInstance == nullptr)
            keptInstance = std::move (instance);
        else
            instance.reset();
    }

    // Meant as the last call of a run. With a kept instance on Linux or BSD it ends the process
    // here and does not return, so destructors of the caller's objects and of statics do not run.
    int HostedPlugin::endRun (int status)
    {
        // _Exit does not flush the C streams, so pending output has to be written out before it.
        std::cout.flush();
        std::cerr.flush();
        std::fflush (nullptr);

#if JUCE_LINUX || JUCE_BSD
        if (keptInstance != nullptr)
            std::_Exit (status);
#endif

        // Destroys the kept instance now, while the program is still running, rather than among
        // the static destructors.
        keptInstance.reset();
        return status;
    }

    // Has to run before anything opens a display, as an open connection is not affected. It
    // overwrites an existing DISPLAY for the whole process and does nothing on other systems.
    void HostedPlugin::hideDisplay()
    {
#if JUCE_LINUX || JUCE_BSD
        // A name without a colon names no display: Xlib refuses it without opening a connection.
        setenv ("DISPLAY", "none", 1);
#endif
    }

    // Installed bundles win over one from the build tree. If none exists, the first install
    // location is returned all the same, so load() can report a path in its "not found" message.
    juce::File HostedPlugin::getDefaultBundle()
    {
        const auto bundleName = juce::String (KAVREL_PLUGIN_NAME) + ".vst3";
        juce::Array<juce::File> installed;

#if JUCE_WINDOWS
        // %CommonProgramFiles%\VST3, where Windows hosts look.
        installed.add (juce::File::getSpecialLocation (juce::File::globalApplicationsDirectory)
                           .getChildFile ("Common Files")
                           .getChildFile ("VST3")
                           .getChildFile (bundleName));
#else
        // The per-user folder first, then the system's, in the order Linux hosts search them.
        installed.add (juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                           .getChildFile (".vst3")
                           .getChildFile (bundleName));
        installed.add (juce::File ("/usr/lib/vst3").getChildFile (bundleName));
        installed.add (juce::File ("/usr/local/lib/vst3").getChildFile (bundleName));
#endif

        for (const auto& bundle : installed)
            if (bundle.isDirectory())
                return bundle;

        // A tool in its build tree takes the bundle built beside it. The path is relative to the
        // tool's own folder, so an installed tool names no folder of the build machine.
        const auto built = juce::File::getSpecialLocation (juce::File::hostApplicationPath)
                               .getParentDirectory()
                               .getChildFile (KAVREL_BUNDLE_FROM_TOOL);

        if (built.isDirectory())
            return built;

        return installed.getFirst();
    }

    namespace
    {
        // The VST 3 side of a hosted instance: JUCE's hosting reads and writes .vstpreset
        // contents through the SDK's PresetFile.
        struct VstPresetAccess : juce::ExtensionsVisitor
        {
            // Selects the direction: null reads the plug-in's preset into `saved`, anything else
            // is loaded into the plug-in. The block is not owned and must outlive the visit.
            const juce::MemoryBlock* toLoad = nullptr;
            juce::MemoryBlock saved;
            bool isVst3 = false, loaded = false;

            // JUCE calls this only for a hosted VST 3, and during getExtensions() itself, so the
            // results can be read as soon as that call returns. For other formats isVst3 stays
            // false.
            void visitVST3Client (const VST3Client& client) override
            {
                isVst3 = true;

                if (toLoad != nullptr)
                    loaded = client.setPreset (*toLoad);
                else
                    saved = client.getPreset();
            }
        };
    }

    juce::Result HostedPlugin::loadVstPreset (const juce::MemoryBlock& presetFile)
    {
        if (instance == nullptr)
            return juce::Result::fail ("no plug-in loaded");

        VstPresetAccess access;
        access.toLoad = &presetFile;
        instance->getExtensions (access);

        if (! access.isVst3)
            return juce::Result::fail ("the plug-in is not a VST 3");

        // A refused preset is reported as an error, so the caller does not go on to render with
        // settings it did not ask for.
        if (! access.loaded)
            return juce::Result::fail ("not a VST 3 preset of " + instance->getName()
                                       + " (wrong plug-in class, or damaged)");

        return juce::Result::ok();
    }

    juce::Result HostedPlugin::saveVstPreset (juce::MemoryBlock& presetFile) const
    {
        if (instance == nullptr)
            return juce::Result::fail ("no plug-in loaded");

        VstPresetAccess access;
        instance->getExtensions (access);

        // `toLoad` was left null, so the visit above read the preset. An empty block counts as
        // failure, and `presetFile` is assigned only on success.
        if (! access.isVst3 || access.saved.isEmpty())
            return juce::Result::fail ("the plug-in gave no VST 3 preset");

        presetFile = std::move (access.saved);
        return juce::Result::ok();
    }

    // On Windows a folder "Name.vst3" becomes "Name.vst3/Contents/x86_64-win/Name.vst3". A bundle
    // that is a single file is returned unchanged, as is the bundle on other systems.
    juce::File HostedPlugin::getModuleToScan (const juce::File& bundle)
    {
#if JUCE_WINDOWS
        // JUCE's Windows hosting loads the module inside the bundle folder, not the folder.
        if (bundle.isDirectory())
            return bundle.getChildFile ("Contents").getChildFile ("x86_64-win").getChildFile (bundle.getFileName());
#endif

        return bundle;
    }

    namespace
    {
        // JUCE's hash of a class id (juce_VST3PluginFormat.cpp), by which its hosting finds the
        // class of a PluginDescription again.
        template <typename Range>
        int hashOf (const Range& range)
        {
            // Unsigned, so that overflow wraps instead of being undefined. Items 1, 2, 3 give 1,
            // then 33, then 1026. The arithmetic has to stay equal to JUCE's, or its hosting will
            // not find the class.
            juce::uint32 value = 0;

            for (const auto& item : range)
                value = (value * 31) + (juce::uint32) item;

            return (int) value;
        }

        // The module's audio effect classes as JUCE's VST 3 scan describes them, read from the
        // module's factory alone. The scan (findAllTypesForFile) also creates and initialises a
        // component of each class to count its channels: in a JUCE plug-in that starts the
        // plug-in's runtime (its message thread, its display connection) and shuts it down again
        // just before the instance starts it once more, a third of a short render. The channel
        // counts only describe; the instance asks its component. `library` keeps the module
        // loaded until JUCE's hosting has opened it too.
        class FactoryDescriptions
        {
        public:
            // The file JUCE's hosting loads for `bundle`.
            static juce::File getLibraryFile (const juce::File& bundle)
            {
#if JUCE_WINDOWS
                return HostedPlugin::getModuleToScan (bundle);
#else
                utsname machine {};

                // The machine name selects the folder: "x86_64" leads to
                // "Contents/x86_64-linux/Name.so". If uname fails, the empty File returned makes
                // read() come back without types, and the full scan takes over.
                if (uname (&machine) != 0)
                    return {};

                return bundle.getChildFile ("Contents")
                    .getChildFile (juce::String (machine.machine) + "-linux")
                    .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
#endif
            }

            // Empty when the module cannot be opened or has no audio effect class.
            juce::OwnedArray<juce::PluginDescription> read (const juce::File& bundle, const juce::File& module)
            {
                juce::OwnedArray<juce::PluginDescription> types;
                const auto file = getLibraryFile (bundle);

                if (! file.existsAsFile() || ! library.open (file.getFullPathName()))
                    return types;

#if JUCE_WINDOWS
                using Entry = bool (PLUGIN_API*)();
                auto* entry = (Entry) library.getFunction ("InitDll");
                // An entry function is optional here: a missing one counts as success. One that
                // returns false ends the read before the factory is requested.
                const auto entered = entry == nullptr || entry();
                auto* exit = (bool (PLUGIN_API*)()) library.getFunction ("ExitDll");
#else
                using Entry = bool (PLUGIN_API*) (void*);
                auto* entry = (Entry) library.getFunction ("ModuleEntry");
                // The Linux entry function takes the module's library handle as its argument,
                // unlike InitDll.
                const auto entered = entry == nullptr || entry (library.getNativeHandle());
                auto* exit = (bool (PLUGIN_API*)()) library.getFunction ("ModuleExit");
#endif
                using GetFactory = Steinberg::IPluginFactory*(PLUGIN_API*) ();
                auto* getFactory = (GetFactory) library.getFunction ("GetPluginFactory");

                if (! entered)
                    return types;

                // GetPluginFactory hands over a reference that belongs to the caller; the
                // release() at the end of this block gives it back.
                if (auto* factory = getFactory != nullptr ? getFactory() : nullptr)
                {
                    Steinberg::PFactoryInfo factoryInfo;
                    factory->getFactoryInfo (&factoryInfo);
                    Steinberg::IPluginFactory2* factory2 = nullptr;
                    // Stays null for a factory that offers just the basic interface; version and
                    // subcategories are then left out. A successful query adds a reference of its
                    // own, released separately below.
                    factory->queryInterface (Steinberg::IPluginFactory2::iid, (void**) &factory2);

                    for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
                    {
                        Steinberg::PClassInfo info;

                        // A factory also lists other kinds of class, such as edit controllers,
                        // which cannot be hosted as an effect.
                        if (factory->getClassInfo (i, &info) != Steinberg::kResultOk
                            || std::strcmp (info.category, kVstAudioEffectClass) != 0)
                            continue;

                        const Steinberg::FUID id (info.cid);
                        // uniqueId hashes the class id as four 32-bit numbers, while deprecatedUid
                        // hashes its single bytes, so the two differ for the same class.
                        const std::array<juce::uint32, 4> longs { id.getLong1(), id.getLong2(), id.getLong3(),
                                                                  id.getLong4() };
                        auto* description = types.add (new juce::PluginDescription());
                        description->fileOrIdentifier = module.getFullPathName();
                        description->lastFileModTime = module.getLastModificationTime();
                        description->lastInfoUpdateTime = juce::Time::getCurrentTime();
                        description->pluginFormatName = "VST3";
                        description->name = description->descriptiveName = juce::String::fromUTF8 (info.name).trim();
                        description->manufacturerName = juce::String::fromUTF8 (factoryInfo.vendor).trim();
                        description->category = juce::String (info.category).trim();
                        description->deprecatedUid = hashOf (info.cid);
                        description->uniqueId = hashOf (longs);

                        // The extended info replaces the general category set above with the
                        // subcategories, for example "Fx".
                        if (Steinberg::PClassInfo2 info2;
                            factory2 != nullptr && factory2->getClassInfo2 (i, &info2) == Steinberg::kResultOk)
                        {
                            description->version = juce::String (info2.version).trim();
                            description->category = juce::String (info2.subCategories).trim();
                        }
                    }

                    if (factory2 != nullptr)
                        factory2->release();

                    // Both factory references must be gone before the module's exit function runs,
                    // as that may tear down what they point to.
                    factory->release();
                }

                // Balances the entry call. The library itself stays open, so JUCE's hosting can
                // enter the module again without loading it from disk.
                if (exit != nullptr)
                    exit();

                return types;
            }

        private:
            juce::DynamicLibrary library;
        };
    } // namespace

    // The old instance is given up first, so after a failed load this object holds none. The count
    // goes up only for an instance that was really created, which keeps it in step with unload().
    juce::Result HostedPlugin::load (const juce::File& bundle, double sampleRate, int blockSize)
    {
        unload();
        auto result = createInstance (bundle, sampleRate, blockSize);

        if (instance != nullptr)
            ++numLoaded;

        return result;
    }

    // Destroys the kept instance only while another one is loaded, so the plug-in never drops to
    // no instance at all. With none loaded it does nothing.
    void HostedPlugin::unloadKeptInstance()
    {
        if (numLoaded > 0)
            keptInstance.reset();
    }

    // Does the work of load() without touching the count. A bundle already in the cache goes
    // straight to creating the instance; a new one goes through the factory, then the scan.
    juce::Result HostedPlugin::createInstance (const juce::File& bundle, double sampleRate, int blockSize)
    {
        const auto path = bundle.getFullPathName();

        if (! bundle.exists())
            return juce::Result::fail ("plug-in not found: \"" + path + "\"");

        if (! bundle.hasFileExtension (".vst3"))
            return juce::Result::fail ("not a VST 3 bundle (the name must end in .vst3): \"" + path + "\"");

        // The scan instantiates the plug-in to describe it; a batch loads an instance per file,
        // so each bundle is scanned once per run (again when the module file changes).
        struct Scanned
        {
            juce::String module;
            juce::Time modified;
            juce::PluginDescription description;
        };

        // Shared by all HostedPlugin objects and not locked, hence the thread rule. A module with
        // a new modification time gets a new entry; the old one stays but no longer matches.
        static std::vector<Scanned> scanned; // [message thread]
        const auto module = getModuleToScan (bundle);
        const auto modified = module.getLastModificationTime();
        auto known = std::find_if (scanned.begin(), scanned.end(),
                                   [&] (const Scanned& s)
                                   { return s.module == module.getFullPathName() && s.modified == modified; });

        // A bundle may carry several classes; prefer the one named like the bundle.
        const auto choose = [&bundle] (const juce::OwnedArray<juce::PluginDescription>& types)
        {
            // Needs a non-empty list, since getFirst() would give null; both callers check. The
            // description is returned as a copy because the list, which owns the originals, does
            // not live long.
            auto* chosen = types.getFirst();

            for (auto* type : types)
                if (type->name == bundle.getFileNameWithoutExtension())
                    chosen = type;

            return *chosen;
        };

        juce::String error;
        FactoryDescriptions fromFactory;

        if (known == scanned.end())
        {
            // The factory's description first; the full scan when the instance cannot be made
            // from it.
            if (const auto types = fromFactory.read (bundle, module); ! types.isEmpty())
            {
                const auto description = choose (types);
                instance = formatManager.createPluginInstance (description, sampleRate, blockSize, error);

                if (instance != nullptr)
                {
                    // Cached only after it has produced an instance, so a description that does
                    // not work is not tried again by later loads.
                    scanned.push_back ({ module.getFullPathName(), modified, description });
                    return juce::Result::ok();
                }
            }

            juce::OwnedArray<juce::PluginDescription> types;

            for (auto* format : formatManager.getFormats())
                format->findAllTypesForFile (types, module.getFullPathName());

            if (types.isEmpty())
                return juce::Result::fail ("could not load the plug-in \"" + path
                                           + "\": no loadable VST 3 effect in it");

            // insert() may move the vector's storage, which would leave the old iterator dangling,
            // so `known` is taken from its result.
            known = scanned.insert (scanned.end(), { module.getFullPathName(), modified, choose (types) });
        }

        // Drops the message of a failed attempt with the factory's description, which would
        // otherwise show up in the error below.
        error.clear();
        instance = formatManager.createPluginInstance (known->description, sampleRate, blockSize, error);

        if (instance == nullptr)
            return juce::Result::fail ("could not create the plug-in \"" + path + "\""
                                       + (error.isNotEmpty() ? ": " + error : juce::String()));

        return juce::Result::ok();
    }

    // Asks for the same layout on input and output: 1 gives mono, 2 gives stereo. Call it before
    // prepare(), which sizes its silent block by the channel count.
    juce::Result HostedPlugin::setChannelCount (int numChannels)
    {
        jassert (instance != nullptr);

        const auto set = juce::AudioChannelSet::canonicalChannelSet (numChannels);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);

        // Checks the main buses as well as the return value, so success means they really have the
        // requested width.
        if (! instance->setBusesLayout (layout) || instance->getMainBusNumInputChannels() != numChannels
            || instance->getMainBusNumOutputChannels() != numChannels)
        {
            return juce::Result::fail ("the plug-in does not accept " + set.getDescription().toLowerCase()
                                       + " input and output");
        }

        return juce::Result::ok();
    }

    // Compares addresses, as the bypass parameter may have any name. Without one the pointer is
    // null and matches no parameter.
    bool HostedPlugin::isBypassParameter (const juce::AudioProcessorParameter& parameter) const
    {
        return &parameter == instance->getBypassParameter();
    }

    juce::StringArray HostedPlugin::getParameterNames() const
    {
        juce::StringArray names;

        for (auto* parameter : instance->getParameters())
            if (! isBypassParameter (*parameter))
                names.add (parameter->getName (nameLength));

        return names;
    }

    // Returns the first match in the plug-in's order, or null. The parameter belongs to the
    // instance, so the pointer is invalid once that is destroyed. Bypass cannot be reached by
    // name; engageBypass() handles it.
    juce::AudioProcessorParameter* HostedPlugin::findParameter (const juce::String& name) const
    {
        for (auto* parameter : instance->getParameters())
            if (! isBypassParameter (*parameter) && parameter->getName (nameLength).equalsIgnoreCase (name.trim()))
                return parameter;

        return nullptr;
    }

    // Takes the value as the plug-in displays it: one of the choice texts for a stepped parameter,
    // otherwise a number with an optional unit. A rejected value leaves the parameter unchanged.
    // The new value reaches the audio processing with the next block, normally the silent one in
    // prepare().
    juce::Result HostedPlugin::setParameter (const juce::String& name, const juce::String& valueText)
    {
        jassert (instance != nullptr);

        auto* parameter = findParameter (name);

        if (parameter == nullptr)
            return juce::Result::fail ("unknown parameter \"" + name
                                       + "\" (parameters: " + getParameterNames().joinIntoString (", ") + ")");

        const auto displayName = parameter->getName (nameLength);
        const auto choices = getChoices (*parameter);

        if (! choices.isEmpty())
        {
            // Ignores letter case but compares the whole text; an abbreviation is refused.
            const auto index = choices.indexOf (valueText.trim(), true);

            if (index < 0)
                return juce::Result::fail ("unknown " + displayName + " \"" + valueText
                                           + "\" (choose one of: " + choices.joinIntoString (", ") + ")");

            // The plug-in's own text-to-value gives the exact normalised position of the choice;
            // fall back to the step position if it answers with something that reads differently.
            auto normalised = parameter->getValueForText (choices[index]);

            // Reads the position back as text to check it. If that differs, the third of four
            // choices gets 2 / 3, the position at which getChoices() read it.
            if (parameter->getText (normalised, nameLength) != choices[index])
                normalised = (float) index / (float) (choices.size() - 1);

            parameter->setValue (normalised);
            return juce::Result::ok();
        }

        const auto range = getDisplayRange (*parameter);
        const auto expected = "a number from " + range.minimumText + " to " + range.maximumText;

        double number = 0.0;
        juce::String unit;

        // A number without a unit is taken in the parameter's own unit. With "Hz" as that unit,
        // "0.5 kHz" is refused instead of being read as 0.5 Hz.
        if (! splitNumberAndUnit (valueText, number, unit)
            || (unit.isNotEmpty() && ! unit.equalsIgnoreCase (range.unit)))
            return juce::Result::fail ("invalid " + displayName + " \"" + valueText + "\" (expected " + expected + ")");

        // The end texts are rounded for display; allow for that rounding, nothing more.
        const auto tolerance = 1.0e-6 * juce::jmax (1.0, std::abs (range.maximum - range.minimum));

        // For 0 to 100 the tolerance is 0.0001: 100.00005 passes and 100.1 is refused.
        if (number < range.minimum - tolerance || number > range.maximum + tolerance)
            return juce::Result::fail (displayName + " " + valueText.trim() + " is out of range (expected " + expected
                                       + ")");

        // Removes the unit from the end, so "5 Hz" reaches the plug-in's text conversion as "5".
        // The result is limited to 0 to 1, the range of a normalised value.
        const auto numberText = valueText.trim().substring (0, valueText.trim().length() - unit.length()).trim();
        parameter->setValue (juce::jlimit (0.0f, 1.0f, parameter->getValueForText (numberText)));
        return juce::Result::ok();
    }

    // Sets the plug-in's own bypass parameter and also the flag that makes process() use the
    // bypassed path. A plug-in without such a parameter is reported as an error.
    juce::Result HostedPlugin::engageBypass()
    {
        jassert (instance != nullptr);

        auto* bypass = instance->getBypassParameter();

        if (bypass == nullptr)
            return juce::Result::fail ("the plug-in exposes no host bypass parameter");

        bypass->setValue (1.0f);
        bypassed = true;
        return juce::Result::ok();
    }

    // JUCE processes in place, so one buffer has to hold whichever of input and output has more
    // channels.
    int HostedPlugin::getNumChannels() const
    {
        return juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    }

    // Call it after the settings are made and before the first process(). The play head is not
    // owned and must stay alive until release(), as the silent block already runs with it.
    void HostedPlugin::prepare (double sampleRate, int blockSize, juce::AudioPlayHead* playHead)
    {
        jassert (instance != nullptr);

        instance->setPlayHead (playHead);
        // Set before prepareToPlay(), so that the plug-in is already prepared for offline
        // rendering.
        instance->setNonRealtime (true);
        instance->prepareToPlay (sampleRate, blockSize);

        // Parameter changes reach a VST 3 processor with the next block it processes. One block of
        // silence delivers them; preparing again then starts the plug-in at those values instead
        // of gliding to them from the defaults during the first milliseconds.
        juce::AudioBuffer<float> silence (getNumChannels(), blockSize);
        silence.clear();
        process (silence);

        // Releasing and preparing again discards the state left by the silent block, so rendering
        // starts afresh with the delivered values.
        instance->releaseResources();
        instance->prepareToPlay (sampleRate, blockSize);
    }

    void HostedPlugin::process (juce::AudioBuffer<float>& buffer)
    {
        // The plug-in may write events into this buffer; without clearing, they would be fed back
        // to it with the next block.
        midi.clear();

        if (bypassed)
            instance->processBlockBypassed (buffer, midi);
        else
            instance->processBlock (buffer, midi);
    }

    // Detaches the play head, which belongs to the caller, from the instance. It does nothing when
    // no plug-in is loaded.
    void HostedPlugin::release()
    {
        if (instance != nullptr)
        {
            instance->releaseResources();
            instance->setPlayHead (nullptr);
        }
    }

    // At 48000 Hz a tail of 2.5 s gives 120000 samples; an infinite one gives 2880000, as does one
    // of 100 s. Zero, negative and NaN lengths give 0.
    juce::int64 HostedPlugin::getTailSamples (double sampleRate) const
    {
        const auto seconds = instance->getTailLengthSeconds();

        // An "infinite" or absurd tail would never end; cap it at a minute.
        if (! std::isfinite (seconds) || seconds <= 0.0)
            return seconds > 0.0 ? (juce::int64) (60.0 * sampleRate) : 0;

        return (juce::int64) std::llround (juce::jmin (seconds, 60.0) * sampleRate);
    }

    // Builds a text such as "Name 1.2 by Vendor", leaving out the version or the maker when the
    // plug-in gives none.
    juce::String HostedPlugin::getIdentity() const
    {
        const auto description = instance->getPluginDescription();
        auto identity = description.name;

        if (description.version.isNotEmpty())
            identity << " " << description.version;

        if (description.manufacturerName.isNotEmpty())
            identity << " by " << description.manufacturerName;

        return identity;
    }

    juce::String HostedPlugin::describeParameters() const
    {
        juce::String text;
        int nameWidth = 0;

        // The longest name has to be known before the first line is written, so that the values
        // line up in a column.
        for (const auto& name : getParameterNames())
            nameWidth = juce::jmax (nameWidth, name.length());

        for (auto* parameter : instance->getParameters())
        {
            if (isBypassParameter (*parameter))
                continue;

            const auto choices = getChoices (*parameter);
            // For a parameter with choices the range is not needed, so the plug-in is not asked
            // for its end texts.
            const auto range = choices.isEmpty() ? getDisplayRange (*parameter) : DisplayRange();
            const auto values =
                choices.isEmpty() ? range.minimumText + " to " + range.maximumText : choices.joinIntoString (", ");

            text << "  " << parameter->getName (nameLength).paddedRight (' ', nameWidth) << "  "
                 << currentText (*parameter).paddedRight (' ', 10) << "  (" << values << ")\n";
        }

        if (auto* bypass = instance->getBypassParameter())
            text << "Host bypass: \"" << bypass->getName (nameLength) << "\" (--bypass)\n";

        return text;
    }

    // Reads the values back from the plug-in, so the text shows what it made of the settings, for
    // example "Type Chorus, Mix 50". The bypass note comes from this object's flag, not from the
    // parameter.
    juce::String HostedPlugin::describeSettings() const
    {
        juce::StringArray settings;

        for (auto* parameter : instance->getParameters())
            if (! isBypassParameter (*parameter))
                settings.add (parameter->getName (nameLength) + " " + currentText (*parameter));

        if (bypassed)
            settings.add ("bypassed");

        return settings.joinIntoString (", ");
    }
}
