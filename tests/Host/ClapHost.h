#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <clap/clap.h>

#include <memory>
#include <optional>
#include <vector>

namespace kavrel::test
{
    /** A small CLAP host written from the CLAP headers alone, as a DAW loads a .clap: opens the
        module, calls clap_entry's init, creates the plug-in through the plug-in factory, inits,
        activates, processes with parameter events, saves and loads state through the state
        extension, and tears everything down in reverse order. The host offers no extensions.

        [main thread] for everything; the tests also process on it.
    */
    class ClapModule
    {
    public:
        /** Null, with a reason in error, when the file cannot be opened or its entry refuses. */
        static std::unique_ptr<ClapModule> load (const juce::File& file, juce::String& error);
        ~ClapModule();

        const clap_plugin_entry& getEntry() const { return *entry; }
        const clap_plugin_factory& getFactory() const { return *factory; }

    private:
        ClapModule() = default;

        juce::DynamicLibrary library;
        const clap_plugin_entry* entry = nullptr;
        const clap_plugin_factory* factory = nullptr;
    };

    class ClapInstance
    {
    public:
        /** A parameter value at a sample offset of the next block, in the parameter's CLAP units. */
        struct ParameterChange
        {
            clap_id id;
            double value;
            uint32_t time = 0;
        };

        /** The events of one block, handed to the plug-in through clap_input_events. */
        struct EventList
        {
            std::vector<clap_event_param_value> events;

            void set (const std::vector<ParameterChange>& changes);
            clap_input_events asInputEvents() const;

            static uint32_t size (const clap_input_events* list);
            static const clap_event_header* get (const clap_input_events* list, uint32_t index);
        };

        /** Creates the factory's first plug-in and inits it; null, with a reason, on failure. */
        static std::unique_ptr<ClapInstance> create (const ClapModule& module, juce::String& error);
        ~ClapInstance();

        const clap_plugin_descriptor& getDescriptor() const { return *plugin->desc; }

        /** Activates for this rate and maximum block length and starts processing. */
        bool activate (double sampleRate, uint32_t maximumFrames);
        void deactivate();

        std::vector<clap_param_info> getParameters() const;
        std::optional<clap_param_info> findParameter (const juce::String& name) const;
        double getValue (clap_id id) const;
        juce::String valueToText (clap_id id, double value) const;
        std::optional<double> textToValue (clap_id id, const juce::String& text) const;

        /** Processes the stereo buffer in place as one block; the changes are that block's events
            (up to 256 without a host allocation). */
        void process (juce::AudioBuffer<float>& buffer, const std::vector<ParameterChange>& changes = {});

        /** Processes in consecutive blocks of at most blockLength samples, without events. */
        void processInBlocks (juce::AudioBuffer<float>& buffer, int blockLength);

        /** Hands parameter changes to an instance that is not processing (the params flush). */
        void flush (const std::vector<ParameterChange>& changes);

        std::optional<juce::MemoryBlock> saveState() const;
        bool loadState (const juce::MemoryBlock& state);

    private:
        ClapInstance() = default;
        void runMainThreadCallbacks();

        clap_host host {};
        const clap_plugin* plugin = nullptr;
        const clap_plugin_params* params = nullptr;
        const clap_plugin_state* state = nullptr;
        bool activated = false;
        bool callbackRequested = false;
        int64_t steadyTime = 0;
        EventList blockEvents;
        juce::AudioBuffer<float> input;
    };
}
