/*
 * Drives a CLAP plug-in through its raw C function tables and wraps them in C++ objects.
 * ClapModule holds the open library and its initialised entry, and ClapInstance holds a plug-in
 * made by that module's factory, so the module has to outlive the instance. Parameter changes
 * travel as event lists and state as memory streams, both reached by the plug-in through a ctx
 * pointer. A main-thread callback the plug-in asks for only sets a flag; the calls that may change
 * the plug-in's state answer it before they return.
 */
#include "ClapHost.h"

#include <cstring>

namespace kavrel::test
{
    namespace
    {
        using EventList = ClapInstance::EventList;
    }

    // The plug-in holds just the C struct, so ctx is the way back to the EventList behind it.
    uint32_t ClapInstance::EventList::size (const clap_input_events* list)
    {
        return (uint32_t) static_cast<const EventList*> (list->ctx)->events.size();
    }

    const clap_event_header* ClapInstance::EventList::get (const clap_input_events* list, uint32_t index)
    {
        // An index past the end gives null rather than a read beyond the vector. The header is the
        // first member of the event, so the plug-in can cast the returned pointer to the full
        // event once it has looked at the type.
        const auto& events = static_cast<const EventList*> (list->ctx)->events;
        return index < events.size() ? &events[index].header : nullptr;
    }

    clap_input_events ClapInstance::EventList::asInputEvents() const
    {
        // ctx is not const in the CLAP struct, hence the cast; size and get read through it as
        // const again. The result points at this list, which must stay alive and in place while
        // the plug-in uses it.
        return { const_cast<EventList*> (this), size, get };
    }

    // Keeps the caller's order. CLAP expects events sorted by time and nothing sorts them here, so
    // changes must come in ascending time.
    void ClapInstance::EventList::set (const std::vector<ParameterChange>& changes)
    {
        // clear keeps the capacity, which is what lets process refill the same storage block after
        // block.
        events.clear();

        for (const auto& change : changes)
        {
            clap_event_param_value event {};
            event.header.size = sizeof (event);
            event.header.time = change.time;
            event.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
            event.header.type = CLAP_EVENT_PARAM_VALUE;
            event.param_id = change.id;
            event.cookie = nullptr;
            // In CLAP, -1 is a wildcard: the change applies to the parameter as a whole and not to
            // one note, port, channel or key.
            event.note_id = -1;
            event.port_index = -1;
            event.channel = -1;
            event.key = -1;
            event.value = change.value;
            events.push_back (event);
        }
    }

    namespace
    {
        // The host takes no events back from the plug-in.
        bool tryPush (const clap_output_events*, const clap_event_header*) { return true; }
        // Holds no state, so one constant serves process and flush alike. Pushes report success
        // and the event is dropped.
        const clap_output_events noOutput { nullptr, tryPush };

        struct MemoryOutput
        {
            juce::MemoryBlock data;

            // Takes the whole buffer at once and says so, so the plug-in never has to repeat a
            // partial write.
            static int64_t write (const clap_ostream* stream, const void* buffer, uint64_t size)
            {
                static_cast<MemoryOutput*> (stream->ctx)->data.append (buffer, (size_t) size);
                return (int64_t) size;
            }
        };

        // Refers to the caller's block without copying it; the block must outlive the stream.
        struct MemoryInput
        {
            const juce::MemoryBlock& data;
            size_t position = 0;

            // Hands out at most 1000 bytes a call: a plug-in must read until the stream ends.
            static int64_t read (const clap_istream* stream, void* buffer, uint64_t size)
            {
                auto& self = *static_cast<MemoryInput*> (stream->ctx);
                // position never passes the size, so the subtraction cannot wrap. A state of 2500
                // bytes read with large requests arrives as 1000, 1000 and 500, then 0, which
                // marks the end of the stream.
                const auto count = std::min<size_t> ({ (size_t) size, self.data.getSize() - self.position, 1000 });
                // An empty block may have no data pointer, and memcpy must not get a null one even
                // for zero bytes.
                if (count > 0)
                    std::memcpy (buffer, static_cast<const char*> (self.data.getData()) + self.position, count);
                self.position += count;
                return (int64_t) count;
            }
        };
    }

    //==============================================================================
    std::unique_ptr<ClapModule> ClapModule::load (const juce::File& file, juce::String& error)
    {
        std::unique_ptr<ClapModule> module (new ClapModule());

        if (! module->library.open (file.getFullPathName()))
        {
            error = "cannot open " + file.getFullPathName();
            return {};
        }

        // clap_entry is an exported struct and not a function, so the symbol's address is cast to
        // a pointer to it.
        module->entry = static_cast<const clap_plugin_entry*> (module->library.getFunction ("clap_entry"));

        if (module->entry == nullptr || ! clap_version_is_compatible (module->entry->clap_version))
        {
            error = "no compatible clap_entry in " + file.getFullPathName();
            return {};
        }

        if (! module->entry->init (file.getFullPathName().toRawUTF8()))
        {
            // Cleared so that the destructor does not call deinit on an entry whose init refused.
            module->entry = nullptr;
            error = "clap_entry.init refused " + file.getFullPathName();
            return {};
        }

        module->factory = static_cast<const clap_plugin_factory*> (module->entry->get_factory (CLAP_PLUGIN_FACTORY_ID));

        if (module->factory == nullptr)
        {
            error = "no plug-in factory";
            return {};
        }

        return module;
    }

    // The body runs before the members are destroyed, so deinit is called while the library is
    // still open.
    ClapModule::~ClapModule()
    {
        if (entry != nullptr)
            entry->deinit();
    }

    //==============================================================================
    std::unique_ptr<ClapInstance> ClapInstance::create (const ClapModule& module, juce::String& error)
    {
        // The plug-in keeps the address of host, and host_data points at the instance, so the
        // object lives on the heap and must not move.
        std::unique_ptr<ClapInstance> instance (new ClapInstance());
        auto& host = instance->host;
        host.clap_version = CLAP_VERSION;
        host.host_data = instance.get();
        host.name = "KavrelHostTests";
        host.vendor = "Morlo";
        host.url = "";
        host.version = "1.0.0";
        host.get_extension = [] (const clap_host*, const char*) -> const void* { return nullptr; };
        host.request_restart = [] (const clap_host*) {};
        host.request_process = [] (const clap_host*) {};
        host.request_callback = [] (const clap_host* h)
        { static_cast<ClapInstance*> (h->host_data)->callbackRequested = true; };

        const auto& factory = module.getFactory();

        if (factory.get_plugin_count (&factory) != 1)
        {
            error = "the factory holds " + juce::String (factory.get_plugin_count (&factory)) + " plug-ins";
            return {};
        }

        const auto* descriptor = factory.get_plugin_descriptor (&factory, 0);
        instance->plugin = factory.create_plugin (&factory, &host, descriptor->id);

        // When init fails, plugin is already set, so the instance's destructor still destroys it,
        // as CLAP asks of the host.
        if (instance->plugin == nullptr || ! instance->plugin->init (instance->plugin))
        {
            error = "create_plugin or init failed";
            return {};
        }

        instance->blockEvents.events.reserve (256);
        // CLAP forbids asking for extensions before init has succeeded, so this cannot move up.
        instance->params = static_cast<const clap_plugin_params*> (
            instance->plugin->get_extension (instance->plugin, CLAP_EXT_PARAMS));
        instance->state =
            static_cast<const clap_plugin_state*> (instance->plugin->get_extension (instance->plugin, CLAP_EXT_STATE));

        if (instance->params == nullptr || instance->state == nullptr)
        {
            error = "no params or state extension";
            return {};
        }

        // Answers requests made during create_plugin and init, now that the plug-in is ready for
        // the call.
        instance->runMainThreadCallbacks();
        return instance;
    }

    // CLAP wants a plug-in deactivated before it is destroyed. plugin is null here when create
    // gave up before making one.
    ClapInstance::~ClapInstance()
    {
        if (plugin != nullptr)
        {
            deactivate();
            plugin->destroy (plugin);
        }
    }

    void ClapInstance::runMainThreadCallbacks()
    {
        while (callbackRequested)
        {
            // Cleared before the call, so a request made inside on_main_thread brings another
            // round instead of being lost. The loop ends once a round makes no new request.
            callbackRequested = false;
            plugin->on_main_thread (plugin);
        }
    }

    // Deactivates first, so calling it on an active instance restarts the plug-in; the tests use
    // this to reset it.
    bool ClapInstance::activate (double sampleRate, uint32_t maximumFrames)
    {
        deactivate();

        if (! plugin->activate (plugin, sampleRate, 1, maximumFrames))
            return false;

        activated = true;
        // Sized for the longest block here, so process only copies into it.
        input.setSize (2, (int) maximumFrames);
        runMainThreadCallbacks();
        return plugin->start_processing (plugin);
    }

    void ClapInstance::deactivate()
    {
        if (! activated)
            return;

        // The reverse of activate: processing has to stop before the plug-in may be deactivated.
        plugin->stop_processing (plugin);
        plugin->deactivate (plugin);
        activated = false;
        runMainThreadCallbacks();
    }

    std::vector<clap_param_info> ClapInstance::getParameters() const
    {
        std::vector<clap_param_info> result (params->count (plugin));

        // One refused index empties the whole result, so callers never see a partly filled list.
        for (uint32_t i = 0; i < result.size(); ++i)
            if (! params->get_info (plugin, i, &result[i]))
                return {};

        return result;
    }

    std::optional<clap_param_info> ClapInstance::findParameter (const juce::String& name) const
    {
        for (const auto& info : getParameters())
            if (name == info.name)
                return info;

        return {};
    }

    double ClapInstance::getValue (clap_id id) const
    {
        // Stays NaN if the plug-in refuses the ID without writing a value. NaN equals no number,
        // so it cannot pass for a real setting.
        double value = std::numeric_limits<double>::quiet_NaN();
        params->get_value (plugin, id, &value);
        return value;
    }

    juce::String ClapInstance::valueToText (clap_id id, double value) const
    {
        char text[256] {};

        if (! params->value_to_text (plugin, id, value, text, sizeof (text)))
            return "<refused>";

        return juce::String::fromUTF8 (text);
    }

    std::optional<double> ClapInstance::textToValue (clap_id id, const juce::String& text) const
    {
        double value = 0.0;

        if (! params->text_to_value (plugin, id, text.toRawUTF8(), &value))
            return {};

        return value;
    }

    void ClapInstance::process (juce::AudioBuffer<float>& buffer, const std::vector<ParameterChange>& changes)
    {
        jassert (activated && buffer.getNumChannels() == 2 && buffer.getNumSamples() <= input.getNumSamples());
        const auto numFrames = buffer.getNumSamples();

        // The input gets its own copy, so the plug-in sees separate input and output buffers
        // although the caller's buffer is processed in place.
        for (int channel = 0; channel < 2; ++channel)
            input.copyFrom (channel, 0, buffer, channel, 0, numFrames);

        float* inputs[] = { input.getWritePointer (0), input.getWritePointer (1) };
        float* outputs[] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };
        // No 64-bit channels, no latency, and a constant mask of 0, which claims no channel to be
        // constant.
        clap_audio_buffer inputBuffer { inputs, nullptr, 2, 0, 0 };
        clap_audio_buffer outputBuffer { outputs, nullptr, 2, 0, 0 };

        // The block's events in storage reserved at creation: the host allocates nothing here.
        blockEvents.set (changes);
        const auto inEvents = blockEvents.asInputEvents();

        clap_process process {};
        // Counts the frames of all blocks so far and is not reset by a new activation, so it never
        // runs backwards.
        process.steady_time = steadyTime;
        process.frames_count = (uint32_t) numFrames;
        // A null transport tells the plug-in that the host runs freely, without tempo or song
        // position.
        process.transport = nullptr;
        process.audio_inputs = &inputBuffer;
        process.audio_outputs = &outputBuffer;
        process.audio_inputs_count = 1;
        process.audio_outputs_count = 1;
        process.in_events = &inEvents;
        process.out_events = &noOutput;

        plugin->process (plugin, &process);
        steadyTime += numFrames;
        runMainThreadCallbacks();
    }

    // With 1000 samples and a blockLength of 512 the blocks are 512 and 488. blockLength must be
    // above zero, or start never advances, and no longer than the activated maximum.
    void ClapInstance::processInBlocks (juce::AudioBuffer<float>& buffer, int blockLength)
    {
        for (int start = 0; start < buffer.getNumSamples(); start += blockLength)
        {
            const auto length = juce::jmin (blockLength, buffer.getNumSamples() - start);
            // Refers to the buffer's own samples, so process writes its output straight into the
            // caller's audio.
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
            process (block);
        }
    }

    void ClapInstance::flush (const std::vector<ParameterChange>& changes)
    {
        EventList events;
        events.set (changes);
        const auto inEvents = events.asInputEvents();
        params->flush (plugin, &inEvents, &noOutput);
        runMainThreadCallbacks();
    }

    std::optional<juce::MemoryBlock> ClapInstance::saveState() const
    {
        MemoryOutput output;
        const clap_ostream stream { &output, MemoryOutput::write };

        // On refusal, whatever was already written is thrown away with output.
        if (! state->save (plugin, &stream))
            return {};

        return output.data;
    }

    bool ClapInstance::loadState (const juce::MemoryBlock& data)
    {
        MemoryInput source { data };
        const clap_istream stream { &source, MemoryInput::read };
        // The answer is kept first, so that callbacks requested by the load run whether or not it
        // succeeded.
        const auto loaded = state->load (plugin, &stream);
        runMainThreadCallbacks();
        return loaded;
    }
}
