// The built .lv2 bundle through JUCE's LV2 hosting (lilv), checked against the built .vst3 through
// JUCE's VST 3 hosting; and the bundle's Turtle read back by serdi, as hosts read it.
#include "HostHarness.h"

#if defined(KAVREL_BUILT_CLAP)
#include "ClapHost.h"
#endif

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <map>
#include <optional>

using kavrel::test::HostHarness;

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr const char* pluginUri = "https://www.morlo.example/plugins/kavrel-mod-free";

    // The path comes from the build as a macro and names the bundle folder, which holds the Turtle
    // files and the module.
    juce::File getBuiltLv2() { return juce::File (KAVREL_BUILT_LV2); }

    /** One instance of the bundle, found and created as an LV2 host does. [message thread] */
    struct Lv2Plugin
    {
        // Declared before the instance so that it is destroyed after it.
        juce::LV2PluginFormat format;
        std::unique_ptr<juce::AudioPluginInstance> instance;
        juce::MidiBuffer midi;

        static std::unique_ptr<Lv2Plugin> load (int blockLength = 512)
        {
            auto plugin = std::make_unique<Lv2Plugin>();
            // LV2 hosts know a plug-in by its URI, not by a file path. The search therefore covers
            // the folder that contains the bundle, without recursion, and the URI then takes the
            // place of a file name.
            const auto uris = plugin->format.searchPathsForPlugins (
                juce::FileSearchPath (getBuiltLv2().getParentDirectory().getFullPathName()), false, false);
            EXPECT_TRUE (uris.contains (pluginUri)) << uris.joinIntoString (", ").toStdString();

            juce::OwnedArray<juce::PluginDescription> found;
            plugin->format.findAllTypesForFile (found, pluginUri);

            // Exactly one description is accepted. This also guards the dereference of getFirst
            // below.
            if (found.size() != 1)
            {
                ADD_FAILURE() << "the bundle's plug-in is not found by its URI";
                return {};
            }

            juce::String error;
            plugin->instance =
                plugin->format.createInstanceFromDescription (*found.getFirst(), sampleRate, blockLength, error);

            if (plugin->instance == nullptr)
            {
                ADD_FAILURE() << error.toStdString();
                return {};
            }

            plugin->prepare (blockLength);
            return plugin;
        }

        // The instance is null when load gave up before creating it.
        ~Lv2Plugin()
        {
            if (instance != nullptr)
                instance->releaseResources();
        }

        // Releases first, so that it serves both the first preparation in load and the later one
        // in settle. The rate and block length are set before prepareToPlay, which works with
        // them.
        void prepare (int blockLength)
        {
            instance->releaseResources();
            instance->setRateAndBufferSizeDetails (sampleRate, blockLength);
            instance->prepareToPlay (sampleRate, blockLength);
        }

        // Returns null for an unknown title. Several tests use the result without a check, so the
        // title must match the port's name exactly.
        juce::AudioProcessorParameter* find (const juce::String& title) const
        {
            for (auto* parameter : instance->getParameters())
                if (parameter->getName (128) == title)
                    return parameter;

            return nullptr;
        }

        // With bypassed set, the host's bypass parameter (the lv2:enabled port) is switched on for
        // the block, as a JUCE host bypasses a plug-in that has one.
        void process (juce::AudioBuffer<float>& buffer, bool bypassed = false)
        {
            // The MIDI buffer is both input and output, so events the plug-in left there would
            // otherwise be fed back to it in the next block.
            midi.clear();

            // Written on every block in both directions, so that a bypassed block does not leave
            // the following ones bypassed. Here 1 means bypassed, the reverse of the port's own
            // "enabled" sense.
            if (auto* bypass = instance->getBypassParameter())
                bypass->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);

            if (bypassed)
                instance->processBlockBypassed (buffer, midi);
            else
                instance->processBlock (buffer, midi);
        }

        void processInBlocks (juce::AudioBuffer<float>& buffer, int blockLength, bool bypassed = false)
        {
            // The last block may be shorter: 48000 samples in blocks of 512 make 93 full blocks
            // and one of 384.
            for (int start = 0; start < buffer.getNumSamples(); start += blockLength)
            {
                const auto length = juce::jmin (blockLength, buffer.getNumSamples() - start);
                // Refers to the caller's samples and does not copy them, so processing the block
                // changes the caller's buffer in place.
                juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                                                length);
                process (block, bypassed);
            }
        }

        // As HostHarness::settle: a silent block carries the port values, a fresh prepare snaps
        // the ramps to them and restarts the LFO. The module's message thread writes new values
        // into the plug-in's parameter tree shortly after a change, and may move a parameter
        // back while it does (JUCE's tree flush); the module's next block sets it from its port
        // again. Two blocks with a pause after each leave the parameters settled on the ports.
        void settle (int blockLength)
        {
            // A single sample is enough, since the block is there to carry port values and its
            // audio is thrown away.
            juce::AudioBuffer<float> silence (2, 1);

            for (int i = 0; i < 2; ++i)
            {
                // Processing is in place, so the second pass would otherwise start from the output
                // of the first.
                silence.clear();
                process (silence);
                juce::Thread::sleep (100);
            }

            prepare (blockLength);
        }
    };

    // This order fixes the joined texts the tests compare, such as "Tremolo, 2.50 Hz, 75 %, 25 %",
    // and makes index 0 the type.
    const char* const titles[] { "Type", "Rate", "Depth", "Mix" };

    // The plain value a continuous parameter's VST 3 text names ("2.50 Hz" is 2.5, "75 %" is 75).
    double plainOf (const juce::AudioProcessorParameter& vst3Parameter, float normalised)
    {
        // getDoubleValue reads the leading number and stops at the unit.
        return vst3Parameter.getText (normalised, 128).getDoubleValue();
    }

    // The Turtle of a file as N-Triples, through serdi (Debian's serdi).
    juce::StringArray readTriples (const juce::File& turtle, juce::String& error)
    {
        juce::ChildProcess serdi;

        // Passing the arguments as an array keeps a path with spaces in one piece.
        if (! serdi.start (juce::StringArray { "serdi", "-i", "turtle", "-o", "ntriples", turtle.getFullPathName() }))
        {
            error = "cannot start serdi";
            return {};
        }

        // Reads until the output ends before waiting for the exit. Waiting first could block for
        // good once the pipe is full, with serdi unable to write on.
        const auto output = serdi.readAllProcessOutput();

        // Gives serdi 10 s to exit. A non-zero exit code counts as failure even when some triples
        // were printed, so a half-read file never reaches the checks.
        if (! serdi.waitForProcessToFinish (10000) || serdi.getExitCode() != 0)
        {
            error = "serdi failed on " + turtle.getFullPathName() + ": " + output;
            return {};
        }

        return juce::StringArray::fromLines (output.trim());
    }

    struct Triple
    {
        juce::String subject, predicate, object;
    };

    // One N-Triples line: subject and predicate are single tokens; the object is the rest, less " .".
    Triple parseTriple (const juce::String& line)
    {
        // Cuts at the first two spaces only, because a literal may contain spaces of its own. The
        // rest of the line is then the object and the final dot.
        const auto subject = line.upToFirstOccurrenceOf (" ", false, false);
        const auto rest = line.fromFirstOccurrenceOf (" ", false, false);
        const auto predicate = rest.upToFirstOccurrenceOf (" ", false, false);
        auto object = rest.fromFirstOccurrenceOf (" ", false, false).trim();
        // For example, what is left as "Phase shift" and a dot loses its last character, the dot,
        // and then the space before it; the quotes stay on.
        object = object.dropLastCharacters (1).trim();
        return { subject, predicate, object };
    }

    // The angle brackets belong to the result, since terms are compared as the raw text that
    // N-Triples uses.
    juce::String lv2 (const char* name) { return juce::String ("<http://lv2plug.in/ns/lv2core#") + name + ">"; }
}

TEST (Lv2Turtle, ScalePointsSitOnTheValuesTheirRangeMeans)
{
    juce::String error;
    const auto lines = readTriples (getBuiltLv2().getChildFile ("dsp.ttl"), error);
    ASSERT_FALSE (lines.isEmpty()) << error.toStdString();

    std::vector<Triple> triples;
    for (const auto& line : lines)
        triples.push_back (parseTriple (line));

    // Returns the objects in file order, with repeated properties kept, so a port with four scale
    // points gives four entries. The list is empty when nothing matches.
    const auto objectsOf = [&] (const juce::String& subject, const juce::String& predicate)
    {
        juce::StringArray objects;
        for (const auto& t : triples)
            if (t.subject == subject && t.predicate == predicate)
                objects.add (t.object);
        return objects;
    };

    // The control ports by symbol.
    std::map<juce::String, juce::String> portBySymbol;
    // A port's subject is just a node in the graph, while its symbol is the stable name. This map
    // leads from the symbol to the subject under which the port's other properties are found.
    for (const auto& t : triples)
        if (t.predicate == lv2 ("symbol"))
            portBySymbol[t.object.unquoted()] = t.subject;

    // Checked with count because the lookups by square brackets further down would quietly insert
    // an empty subject for a missing symbol.
    for (const auto* symbol : { "type", "rate", "depth", "mix", "enabled" })
        ASSERT_TRUE (portBySymbol.count (symbol) == 1) << symbol;

    // Takes off the datatype suffix and then the quotes: a literal "0.05" followed by ^^ and its
    // type becomes 0.05.
    const auto number = [] (const juce::String& literal)
    { return literal.upToFirstOccurrenceOf ("^^", false, false).unquoted().getDoubleValue(); };

    const auto typePort = portBySymbol["type"];
    EXPECT_EQ (number (objectsOf (typePort, lv2 ("minimum"))[0]), 0.0);
    EXPECT_EQ (number (objectsOf (typePort, lv2 ("maximum"))[0]), 3.0);
    EXPECT_EQ (number (objectsOf (typePort, lv2 ("default"))[0]), 0.0);
    EXPECT_TRUE (objectsOf (typePort, lv2 ("portProperty")).contains (lv2 ("enumeration")));
    EXPECT_TRUE (objectsOf (typePort, lv2 ("portProperty")).contains (lv2 ("integer")));

    std::map<double, juce::String> labels;
    // Each scale point is a node of its own, so its value and label take a second lookup with the
    // point as subject. Exactly one of each is required before they are paired.
    for (const auto& point : objectsOf (typePort, lv2 ("scalePoint")))
    {
        const auto values = objectsOf (point, "<http://www.w3.org/1999/02/22-rdf-syntax-ns#value>");
        const auto names = objectsOf (point, "<http://www.w3.org/2000/01/rdf-schema#label>");
        ASSERT_EQ (values.size(), 1);
        ASSERT_EQ (names.size(), 1);
        labels[number (values[0])] = names[0].unquoted();
    }

    // Comparing the whole map also catches an extra or a missing label. The extra parentheses keep
    // the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ (labels, (std::map<double, juce::String> {
                           { 0.0, "Chorus" }, { 1.0, "Flanger" }, { 2.0, "Phaser" }, { 3.0, "Tremolo" } }));

    struct Range
    {
        const char* symbol;
        double minimum, maximum, defaultValue;
        const char* unit;
    };

    for (const auto& r : { Range { "rate", 0.05, 10.0, 0.5, "hz" }, Range { "depth", 0.0, 100.0, 50.0, "pc" },
                           Range { "mix", 0.0, 100.0, 50.0, "pc" } })
    {
        const auto port = portBySymbol[r.symbol];
        SCOPED_TRACE (r.symbol);
        EXPECT_EQ (number (objectsOf (port, lv2 ("minimum"))[0]), r.minimum);
        EXPECT_EQ (number (objectsOf (port, lv2 ("maximum"))[0]), r.maximum);
        EXPECT_EQ (number (objectsOf (port, lv2 ("default"))[0]), r.defaultValue);
        // Compares the whole list, so the port must have this unit and no second one.
        EXPECT_EQ (objectsOf (port, "<http://lv2plug.in/ns/extensions/units#unit>"),
                   juce::StringArray (juce::String ("<http://lv2plug.in/ns/extensions/units#") + r.unit + ">"));
        // Scale points belong to the choice port; a continuous port must not offer any.
        EXPECT_TRUE (objectsOf (port, lv2 ("scalePoint")).isEmpty());
    }

    EXPECT_EQ (objectsOf (portBySymbol["enabled"], lv2 ("designation")), juce::StringArray (lv2 ("enabled")));
}

TEST (Lv2Host, ParametersHaveTheVst3RangesAndValueTexts)
{
    const auto plugin = Lv2Plugin::load();
    ASSERT_NE (plugin, nullptr);
    EXPECT_NE (plugin->instance->getBypassParameter(), nullptr) << "the lv2:enabled port is the host's bypass";
    juce::String error;
    const auto vst3 = HostHarness::load (sampleRate, 512, error);
    ASSERT_NE (plugin, nullptr);
    ASSERT_NE (vst3, nullptr) << error.toStdString();

    for (const auto* title : titles)
    {
        SCOPED_TRACE (title);
        auto* parameter = plugin->find (title);
        auto* reference = vst3->findParameter (title);
        ASSERT_NE (parameter, nullptr) << "a control port the host lists";
        ASSERT_NE (reference, nullptr);

        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_EQ (parameter->isDiscrete(), reference->isDiscrete());

        // A choice is compared by label at every index, a continuous parameter by plain number at
        // its two ends and its default.
        if (reference->isDiscrete())
        {
            // A choice: the host labels each index with the scale point the VST 3 shows as its text.
            const auto numSteps = reference->getNumSteps();
            EXPECT_EQ (parameter->getNumSteps(), numSteps);

            for (int i = 0; i < numSteps; ++i)
            {
                // Spreads the indices evenly over 0 to 1: with four steps, index 1 is 1/3 and
                // index 3 is 1. This needs at least two steps.
                const auto normalised = (float) i / (float) (numSteps - 1);
                parameter->setValueNotifyingHost (normalised);
                EXPECT_EQ (parameter->getCurrentValueAsText(), reference->getText (normalised, 128)) << "index " << i;
            }

            parameter->setValueNotifyingHost (parameter->getDefaultValue());
            EXPECT_EQ (parameter->getCurrentValueAsText(), reference->getText (reference->getDefaultValue(), 128))
                << "default";
            // The labels of a choice are not numbers, so the numeric checks below do not apply to
            // it.
            continue;
        }

        // The plain ends and the default of the port are those the VST 3 texts name.
        for (const auto normalised : { 0.0f, 1.0f })
        {
            // Only the ends are compared, because the two hosts may map the values in between
            // differently: the LV2 host scales the range linearly, the VST 3 follows the plug-in's
            // own normalisation.
            parameter->setValueNotifyingHost (normalised);
            EXPECT_NEAR (parameter->getCurrentValueAsText().getDoubleValue(), plainOf (*reference, normalised), 1.0e-4)
                << parameter->getCurrentValueAsText() << " against " << reference->getText (normalised, 128);
        }

        parameter->setValueNotifyingHost (parameter->getDefaultValue());
        // Compares plain values, not normalised ones. With a range of 0.05 to 10 Hz, the default
        // of 0.5 Hz sits at 0.45 / 9.95, about 0.045, on the linear LV2 scale, and the VST 3 may
        // place it elsewhere.
        EXPECT_NEAR (parameter->getCurrentValueAsText().getDoubleValue(),
                     plainOf (*reference, reference->getDefaultValue()), 1.0e-4);
    }
}

namespace
{
    // Uses EXPECT because a fatal assertion cannot stand in a function that returns a value, so
    // callers check for null.
    std::unique_ptr<HostHarness> loadVst3 (int blockLength)
    {
        juce::String error;
        auto harness = HostHarness::load (sampleRate, blockLength, error);
        EXPECT_NE (harness, nullptr) << error.toStdString();
        return harness;
    }

    // Settings both formats reach exactly: the LV2 host scales a port's range linearly, the VST 3
    // carries the plug-in's own normalisation, and these values are exact in both.
    struct Setting
    {
        const char* title;
        const char* vst3Text;
        // The position in the port's range: 75 on a scale of 0 to 100 is 0.75. For the type it is
        // the index divided by 3.
        float lv2Normalised;
    };
}

TEST (Lv2Host, OutputIsTheVst3OutputSampleForSample)
{
    struct Case
    {
        const char* type;
        float typeNormalised;
        int blockLength;
        bool bypassed;
    };

    // Covers each of the four types at 512 samples, then a short block, a length that is not a
    // power of two, and bypass. The normalised type is the index over 3, so Phaser, index 2, is
    // 2/3.
    for (const auto& c : { Case { "Chorus", 0.0f, 512, false }, Case { "Flanger", 1.0f / 3.0f, 512, false },
                           Case { "Phaser", 2.0f / 3.0f, 512, false }, Case { "Tremolo", 1.0f, 512, false },
                           Case { "Flanger", 1.0f / 3.0f, 64, false }, Case { "Phaser", 2.0f / 3.0f, 1000, false },
                           Case { "Chorus", 0.0f, 256, true } })
    {
        SCOPED_TRACE (juce::String (c.type) + ", blocks of " + juce::String (c.blockLength)
                      + (c.bypassed ? ", bypassed" : ""));
        // Rate is not set, so both sides stay at its default. The two formats may normalise it
        // differently, which could cost the exact match this test asks for.
        const std::vector<Setting> settings { { "Type", c.type, c.typeNormalised },
                                              { "Depth", "75", 0.75f },
                                              { "Mix", "50", 0.5f } };

        auto vst3 = loadVst3 (c.blockLength);
        auto plugin = Lv2Plugin::load (c.blockLength);
        ASSERT_NE (vst3, nullptr);
        ASSERT_NE (plugin, nullptr);

        for (const auto& setting : settings)
        {
            vst3->setFromText (setting.title, setting.vst3Text);
            plugin->find (setting.title)->setValueNotifyingHost (setting.lv2Normalised);
        }

        // Both sides must be settled after the last change and before any tone. Otherwise a ramp
        // still moving or a different LFO phase would make the outputs differ.
        vst3->settle();
        plugin->settle (c.blockLength);

        auto viaVst3 = kavrel::test::makeStereoTone ((int) sampleRate, sampleRate);
        // Copies the samples, so both plug-ins get the same input although each processes its
        // buffer in place.
        auto viaLv2 = viaVst3;
        vst3->processInBlocks (viaVst3, c.blockLength, c.bypassed);
        plugin->processInBlocks (viaLv2, c.blockLength, c.bypassed);

        // Checked separately because comparisons with NaN are false, so a search for the largest
        // difference could pass over it.
        EXPECT_TRUE (kavrel::test::allFinite (viaLv2));
        // The difference must be exactly zero, with no tolerance: both formats have to compute the
        // same samples.
        EXPECT_EQ (kavrel::test::maxDifference (viaVst3, viaLv2), 0.0f);
    }
}

TEST (Lv2Host, SavedStateRestoresInAFreshInstance)
{
    juce::MemoryBlock saved;
    juce::StringArray texts;

    {
        auto plugin = Lv2Plugin::load();
        ASSERT_NE (plugin, nullptr);
        // The values lie away from the defaults, so a fresh instance that ignored the state would
        // not match. Rate at 0.5 is the middle of the linear range: 0.05 + 0.5 * 9.95 = 5.025 Hz.
        plugin->find ("Type")->setValueNotifyingHost (1.0f);
        plugin->find ("Rate")->setValueNotifyingHost (0.5f);
        plugin->find ("Depth")->setValueNotifyingHost (0.25f);
        plugin->find ("Mix")->setValueNotifyingHost (0.9f);
        // Gets the new port values through to the plug-in before the state is taken.
        plugin->settle (512);
        plugin->instance->getStateInformation (saved);

        for (const auto* title : titles)
            texts.add (plugin->find (title)->getCurrentValueAsText());
    }

    auto fresh = Lv2Plugin::load();
    ASSERT_NE (fresh, nullptr);
    fresh->instance->setStateInformation (saved.getData(), (int) saved.getSize());
    // Lets the restored values arrive at the host's parameters before their texts are read.
    fresh->settle (512);

    juce::StringArray restored;
    for (const auto* title : titles)
        restored.add (fresh->find (title)->getCurrentValueAsText());

    EXPECT_EQ (restored.joinIntoString (", "), texts.joinIntoString (", "));
    // Shows that the first instance really took its settings. If neither instance had moved from
    // the defaults, the comparison above would still pass.
    EXPECT_EQ (texts[0], "Tremolo");
}

namespace
{
    /** The bundle's module driven through LV2's C interface alone, as a host that keeps the
        plug-in's state properties as they are: instantiate with a URID map, ports, run, and the
        state interface's save and restore. [one thread] */
    class RawLv2
    {
    public:
        static std::unique_ptr<RawLv2> open()
        {
            // The constructor is private, so make_unique cannot be used. The object stays at this
            // heap address, which matters because the plug-in is given pointers to its members.
            std::unique_ptr<RawLv2> raw (new RawLv2());
            // Left loaded: the module's JUCE tears itself down at process exit.
            auto* module = dlopen (getBuiltLv2().getChildFile ("kavrel-mod-free.so").getFullPathName().toRawUTF8(),
                                   RTLD_NOW | RTLD_LOCAL);
            const auto descriptorOf = module != nullptr
                                          ? reinterpret_cast<LV2_Descriptor_Function> (dlsym (module, "lv2_descriptor"))
                                          : nullptr;
            // Asks for index 0, the first plug-in in the module.
            raw->descriptor = descriptorOf != nullptr ? descriptorOf (0) : nullptr;

            if (raw->descriptor == nullptr)
            {
                ADD_FAILURE() << "no LV2 descriptor in the bundle's module";
                return {};
            }

            // The plug-in receives the address of the map member, and the list of features has to
            // end with a null pointer.
            const LV2_Feature mapFeature { LV2_URID__map, &raw->map };
            const LV2_Feature* features[] { &mapFeature, nullptr };
            raw->handle = raw->descriptor->instantiate (raw->descriptor, sampleRate,
                                                        getBuiltLv2().getFullPathName().toRawUTF8(), features);
            raw->state =
                static_cast<const LV2_State_Interface*> (raw->descriptor->extension_data (LV2_STATE__interface));

            if (raw->handle == nullptr || raw->state == nullptr)
            {
                ADD_FAILURE() << "instantiate failed or no state interface";
                return {};
            }

            // Ports 0 and 2 share the first channel and ports 1 and 3 the second, so the plug-in
            // works in place on one buffer.
            for (uint32_t port = 0; port < 2; ++port)
            {
                raw->descriptor->connect_port (raw->handle, port, raw->audio.getWritePointer ((int) port));
                raw->descriptor->connect_port (raw->handle, port + 2, raw->audio.getWritePointer ((int) port));
            }

            // The five controls take ports 4 to 8, so the order of the array must follow the order
            // of the ports in the bundle. The plug-in keeps these addresses and reads the current
            // values when it runs.
            for (uint32_t i = 0; i < std::size (raw->controls); ++i)
                raw->descriptor->connect_port (raw->handle, 4 + i, &raw->controls[i]);

            raw->descriptor->activate (raw->handle);
            return raw;
        }

        // The handle is null when open stopped before instantiating. The descriptor is still valid
        // here, as the module is never unloaded.
        ~RawLv2()
        {
            if (handle != nullptr)
            {
                descriptor->deactivate (handle);
                descriptor->cleanup (handle);
            }
        }

        /** Sets the control ports (plain units) and runs one block, which hands them to the plug-in. */
        void setControls (float type, float rate, float depth, float mix)
        {
            // Index 0, the enabled port, is left alone and keeps its value of 1.
            controls[1] = type;
            controls[2] = rate;
            controls[3] = depth;
            controls[4] = mix;
            audio.clear();
            // The 64 samples are the full length of the audio buffer; a longer run would go past
            // its end.
            descriptor->run (handle, 64);
        }

        /** The one property the plug-in stores, if it is a portable chunk under the plug-in's key. */
        std::optional<juce::MemoryBlock> save()
        {
            // Drops the chunk of an earlier save, so the result is empty if the plug-in does not
            // call store this time.
            saved.reset();
            const auto status = state->save (handle, store, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
            EXPECT_EQ (status, LV2_STATE_SUCCESS);
            return saved;
        }

        // The type can be chosen so that a test can offer valid bytes under a wrong label. The
        // blob is copied to a member because retrieve, called back during the restore, has just
        // the object pointer to find it by.
        LV2_State_Status restore (const juce::MemoryBlock& blob, const char* type = LV2_ATOM__Chunk)
        {
            toRestore.setSize (0);
            toRestore.append (blob.getData(), blob.getSize());
            restoreType = urid (type);
            return state->restore (handle, retrieve, this, 0, nullptr);
        }

        float controls[5] { 1.0f, 0.0f, 0.5f, 50.0f, 50.0f }; // enabled, type, rate, depth, mix

    private:
        RawLv2() = default;

        LV2_URID urid (const char* uri)
        {
            uris.addIfNotAlreadyThere (uri);
            // Adds one because LV2 reserves URID 0 for a failed mapping: the first URI gets 1, the
            // second 2. Entries are never removed, so a number stays valid for the life of the
            // object.
            return (LV2_URID) uris.indexOf (uri) + 1;
        }

        // Called back by the plug-in during save, with the object itself as the handle.
        static LV2_State_Status store (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type,
                                       uint32_t flags)
        {
            auto& self = *static_cast<RawLv2*> (h);
            EXPECT_EQ (key, self.urid ("https://www.morlo.example/plugins/kavrel-mod-free#state"));
            EXPECT_EQ (type, self.urid (LV2_ATOM__Chunk));
            // Both flags must be set; other bits are masked out and may have any value.
            EXPECT_EQ (flags & (LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE),
                       (uint32_t) (LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE));
            // Takes a copy, since the plug-in's memory need not outlive this call.
            self.saved = juce::MemoryBlock (value, size);
            return LV2_STATE_SUCCESS;
        }

        static const void* retrieve (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
        {
            auto& self = *static_cast<RawLv2*> (h);

            // Any other key is answered with null, which tells the plug-in that the property is
            // not there.
            if (key != self.urid ("https://www.morlo.example/plugins/kavrel-mod-free#state"))
                return nullptr;

            *size = self.toRestore.getSize();
            *type = self.restoreType;
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            // The pointer leads into a member that stays unchanged until restore has returned, as
            // the plug-in may go on reading it until then.
            return self.toRestore.getData();
        }

        juce::StringArray uris;
        // LV2 expects a plain function pointer, which a lambda can become only without captures;
        // the object therefore travels as the handle.
        LV2_URID_Map map { this, [] (LV2_URID_Map_Handle h, const char* uri)
                           { return static_cast<RawLv2*> (h)->urid (uri); } };
        const LV2_Descriptor* descriptor = nullptr;
        LV2_Handle handle = nullptr;
        const LV2_State_Interface* state = nullptr;
        juce::AudioBuffer<float> audio { 2, 64 };
        std::optional<juce::MemoryBlock> saved;
        juce::MemoryBlock toRestore;
        LV2_URID restoreType = 0;
    };

    juce::String textsOf (const HostHarness& vst3)
    {
        juce::StringArray texts;
        for (const auto* title : titles)
            texts.add (vst3.getText (title));
        return texts.joinIntoString (", ");
    }
}

// The LV2 state is the plug-in's own blob, the bytes the VST 3 carries as its component state and
// the CLAP as its state: a host that passes it on unchanged moves settings between the formats.
TEST (Lv2Host, StateCrossesToTheVst3AndTheClapAndBack)
{
    auto lv2 = RawLv2::open();
    auto vst3 = loadVst3 (512);
    ASSERT_NE (lv2, nullptr);
    ASSERT_NE (vst3, nullptr);

    // Plain units, not normalised ones: type 3 is Tremolo, followed by 2.5 Hz, 75 % and 25 %.
    lv2->setControls (3.0f, 2.5f, 75.0f, 25.0f);
    const auto fromLv2 = lv2->save();
    ASSERT_TRUE (fromLv2.has_value()) << "the plug-in stored no state";

    vst3->setPluginState (*fromLv2);
    EXPECT_EQ (textsOf (*vst3), "Tremolo, 2.50 Hz, 75 %, 25 %") << "LV2 to VST 3";

#if defined(KAVREL_BUILT_CLAP)
    {
        juce::String error;
        auto module = kavrel::test::ClapModule::load (juce::File (KAVREL_BUILT_CLAP), error);
        ASSERT_NE (module, nullptr) << error.toStdString();
        auto clap = kavrel::test::ClapInstance::create (*module, error);
        ASSERT_NE (clap, nullptr) << error.toStdString();
        ASSERT_TRUE (clap->loadState (*fromLv2));

        juce::StringArray texts;
        for (const auto* title : titles)
        {
            const auto info = clap->findParameter (title);
            // A parameter that is not found puts a marker into the list, so the comparison fails
            // and shows which title was missing.
            texts.add (info.has_value() ? clap->valueToText (info->id, clap->getValue (info->id)) : "<missing>");
        }
        EXPECT_EQ (texts.joinIntoString (", "), "Tremolo, 2.50 Hz, 75 %, 25 %") << "LV2 to CLAP";
    }
#endif

    // Changes type and mix only. The rate and depth that came from the LV2 stay, which is why the
    // last check expects 2.50 Hz and 75 % beside the new values.
    vst3->setFromText ("Type", "Flanger");
    vst3->setFromText ("Mix", "60");
    auto other = RawLv2::open();
    ASSERT_NE (other, nullptr);
    EXPECT_EQ (other->restore (vst3->getPluginState()), LV2_STATE_SUCCESS) << "VST 3 to LV2";
    // No block runs between the restore and this save, so the bytes come from the restored state
    // and not from the control ports, which still hold their initial values.
    const auto again = other->save();
    ASSERT_TRUE (again.has_value());

    // A fresh instance, so the texts below can only come from the state it is given.
    auto check = loadVst3 (512);
    ASSERT_NE (check, nullptr);
    check->setPluginState (*again);
    EXPECT_EQ (textsOf (*check), "Flanger, 2.50 Hz, 75 %, 60 %") << "VST 3 to LV2 and back";
}

TEST (Lv2Host, RefusesStateOfTheWrongTypeOrBrokenAndKeepsItsSettings)
{
    auto lv2 = RawLv2::open();
    ASSERT_NE (lv2, nullptr);
    lv2->setControls (1.0f, 0.5f, 50.0f, 20.0f);
    const auto before = lv2->save();
    ASSERT_TRUE (before.has_value());

    // The bytes are valid and just the type label is wrong, so the refusal must come from the type
    // check.
    EXPECT_EQ (lv2->restore (*before, LV2_ATOM__String), LV2_STATE_ERR_BAD_TYPE);

    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    juce::Random random (22);
    for (const auto size : { 0, 1, 7, 64, 4096 })
    {
        juce::MemoryBlock garbage ((size_t) size);
        for (size_t i = 0; i < garbage.getSize(); ++i)
            garbage[i] = (char) random.nextInt (256);

        // The status is not checked here. What counts is the comparison at the end, which covers
        // all the attempts together.
        lv2->restore (garbage);
    }

    // Keeps the valid beginning and loses the second half, which gets further into a reader than
    // random bytes do.
    auto truncated = *before;
    truncated.setSize (before->getSize() / 2);
    lv2->restore (truncated);

    const auto after = lv2->save();
    ASSERT_TRUE (after.has_value());
    EXPECT_EQ (*after, *before) << "refused state leaves the settings as they were";
}

namespace
{
    // A host transport that plays or stands at 120 BPM, moved on by each processed block.
    struct TestTransport : public juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setIsPlaying (playing);
            info.setBpm (120.0);
            info.setTimeInSamples (samplePosition);
            info.setTimeInSeconds ((double) samplePosition / sampleRate);
            // At 120 BPM there are two quarter notes in a second, so sample 48000 is at position
            // 2.
            info.setPpqPosition ((double) samplePosition / sampleRate * 2.0);
            // The default time signature is 4/4, so a bar lasts four quarter notes or 2 s. At 3 s
            // the position is 6 and the last bar began at floor (1.5) * 4 = 4.
            info.setPpqPositionOfLastBarStart (std::floor ((double) samplePosition / sampleRate * 0.5) * 4.0);
            info.setTimeSignature (juce::AudioPlayHead::TimeSignature {});
            return info;
        }

        bool playing = false;
        juce::int64 samplePosition = 0;
    };
}

// The host's transport reaches the plug-in through the transport port: the LFO restarts when
// the host starts playing, as in the VST 3.
TEST (Lv2Host, TransportStartRestartsTheLfoAsInTheVst3)
{
    constexpr int blockLength = 256;
    auto vst3 = loadVst3 (blockLength);
    auto plugin = Lv2Plugin::load (blockLength);
    ASSERT_NE (vst3, nullptr);
    ASSERT_NE (plugin, nullptr);

    TestTransport transport;
    // The plug-in keeps a pointer to this transport, so changes the loop makes to its fields are
    // seen in the next block.
    plugin->instance->setPlayHead (&transport);
    // Gives the VST 3 a stopped play head as well, so both sides start from the same situation.
    vst3->setTransport (false, 120.0);

    for (auto* title : { "Type", "Depth", "Mix" })
        vst3->setFromText (title, juce::String (title) == "Type" ? "Tremolo" : "100");

    plugin->find ("Type")->setValueNotifyingHost (1.0f);
    plugin->find ("Depth")->setValueNotifyingHost (1.0f);
    plugin->find ("Mix")->setValueNotifyingHost (1.0f);
    vst3->settle();
    plugin->settle (blockLength);

    auto viaVst3 = kavrel::test::makeStereoTone ((int) sampleRate, sampleRate);
    auto viaLv2 = viaVst3;
    // Copied now, while the buffer still holds the untouched tone; the loop below overwrites the
    // other two.
    auto neverPlaying = viaVst3;

    // 0.3 s stopped, then playing from the start of the song.
    constexpr int startBlock = 56;
    for (int block = 0; block * blockLength < viaVst3.getNumSamples(); ++block)
    {
        // Block 56 starts at sample 14336, about 0.3 s in. At the default 0.5 Hz the LFO has then
        // covered some 15 % of its cycle, so a restart makes a clear jump.
        if (block == startBlock)
        {
            vst3->setTransport (true, 120.0);
            transport.playing = true;
            // The position goes back to 0 because setTransport also starts the VST 3 side at
            // sample 0.
            transport.samplePosition = 0;
        }

        const auto start = block * blockLength;
        const auto length = juce::jmin (blockLength, viaVst3.getNumSamples() - start);
        juce::AudioBuffer<float> a (viaVst3.getArrayOfWritePointers(), 2, start, length);
        juce::AudioBuffer<float> b (viaLv2.getArrayOfWritePointers(), 2, start, length);
        vst3->process (a);
        plugin->process (b);

        // Moves on after the block, so that the position names the first sample of the block being
        // processed. The harness does the same for its own transport.
        if (transport.playing)
            transport.samplePosition += length;
    }

    EXPECT_EQ (kavrel::test::maxDifference (viaVst3, viaLv2), 0.0f);

    // The control: the same run without the host starting is heard to differ.
    auto still = Lv2Plugin::load (blockLength);
    ASSERT_NE (still, nullptr);
    TestTransport stopped;
    still->instance->setPlayHead (&stopped);
    still->find ("Type")->setValueNotifyingHost (1.0f);
    still->find ("Depth")->setValueNotifyingHost (1.0f);
    still->find ("Mix")->setValueNotifyingHost (1.0f);
    still->settle (blockLength);
    still->processInBlocks (neverPlaying, blockLength);
    // Without this check, the test would also pass if both formats ignored the transport, since
    // their outputs would still be equal.
    EXPECT_GT (kavrel::test::maxDifference (neverPlaying, viaLv2), 0.01f)
        << "the start of the transport restarts the LFO";
}
