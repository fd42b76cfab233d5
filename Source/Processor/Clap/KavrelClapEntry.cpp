// The CLAP module's entry: a thin layer in front of the entry clap-juce-extensions builds.
//
// The wrapper reports JUCE's choice parameters with their index range (0 .. N-1) but never marks
// them stepped, so a host offers Type as a continuous knob. This layer hands out the wrapper's
// factory and plug-ins unchanged, except that each plug-in's parameter extension answers through
// get_info below, which adds CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_ENUM to the choice parameters.
// Everything else (values, texts, events, state) is the wrapper's.
//
// [main thread] hosts query the entry, the factory and parameter info on their main thread.

#include "Processor/ParameterLayout.h"

#include <clap/clap.h>

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstring>

// The wrapper's entry, renamed inside its own translation unit (cmake/Clap.cmake).
extern "C" const clap_plugin_entry kavrel_wrapped_clap_entry;

namespace
{
    using GetExtension = const void* (*) (const clap_plugin*, const char*);

    // The wrapper's functions are the same for every instance: remembered once, then only read.
    std::atomic<GetExtension> wrappedGetExtension { nullptr };
    std::atomic<const clap_plugin_params*> wrappedParams { nullptr };
    std::atomic<const clap_plugin_factory*> wrappedFactory { nullptr };

    // The wrapper names a parameter by the hash of its JUCE id.
    bool isChoiceParameter (clap_id id) { return id == (clap_id) juce::String (kavrel::ids::type).hashCode(); }

    bool paramsGetInfo (const clap_plugin* plugin, uint32_t index, clap_param_info* info)
    {
        const auto* params = wrappedParams.load();

        if (params == nullptr || ! params->get_info (plugin, index, info))
            return false;

        if (isChoiceParameter (info->id) && info->max_value > info->min_value)
            info->flags |= CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_ENUM;

        return true;
    }

    uint32_t paramsCount (const clap_plugin* plugin) { return wrappedParams.load()->count (plugin); }

    bool paramsGetValue (const clap_plugin* plugin, clap_id id, double* value)
    {
        return wrappedParams.load()->get_value (plugin, id, value);
    }

    bool paramsValueToText (const clap_plugin* plugin, clap_id id, double value, char* display, uint32_t size)
    {
        return wrappedParams.load()->value_to_text (plugin, id, value, display, size);
    }

    bool paramsTextToValue (const clap_plugin* plugin, clap_id id, const char* display, double* value)
    {
        return wrappedParams.load()->text_to_value (plugin, id, display, value);
    }

    void paramsFlush (const clap_plugin* plugin, const clap_input_events* in, const clap_output_events* out)
    {
        wrappedParams.load()->flush (plugin, in, out);
    }

    const clap_plugin_params params { paramsCount,       paramsGetInfo,     paramsGetValue,
                                      paramsValueToText, paramsTextToValue, paramsFlush };

    const void* getExtension (const clap_plugin* plugin, const char* id)
    {
        const auto* extension = wrappedGetExtension.load() (plugin, id);

        if (extension != nullptr && std::strcmp (id, CLAP_EXT_PARAMS) == 0)
        {
            wrappedParams.store (static_cast<const clap_plugin_params*> (extension));
            return &params;
        }

        return extension;
    }

    uint32_t factoryCount (const clap_plugin_factory*)
    {
        return wrappedFactory.load()->get_plugin_count (wrappedFactory.load());
    }

    const clap_plugin_descriptor* factoryDescriptor (const clap_plugin_factory*, uint32_t index)
    {
        return wrappedFactory.load()->get_plugin_descriptor (wrappedFactory.load(), index);
    }

    const clap_plugin* factoryCreate (const clap_plugin_factory*, const clap_host* host, const char* pluginId)
    {
        const auto* plugin = wrappedFactory.load()->create_plugin (wrappedFactory.load(), host, pluginId);

        if (plugin == nullptr)
            return nullptr;

        // The plug-in object is the wrapper's own, writable member (const only in the interface):
        // its extension lookup goes through ours from here on.
        wrappedGetExtension.store (plugin->get_extension);
        const_cast<clap_plugin*> (plugin)->get_extension = getExtension;
        return plugin;
    }

    const clap_plugin_factory factory { factoryCount, factoryDescriptor, factoryCreate };

    bool entryInit (const char* path) { return kavrel_wrapped_clap_entry.init (path); }

    void entryDeinit() { kavrel_wrapped_clap_entry.deinit(); }

    const void* entryGetFactory (const char* factoryId)
    {
        const auto* wrapped = kavrel_wrapped_clap_entry.get_factory (factoryId);

        if (wrapped != nullptr && std::strcmp (factoryId, CLAP_PLUGIN_FACTORY_ID) == 0)
        {
            wrappedFactory.store (static_cast<const clap_plugin_factory*> (wrapped));
            return &factory;
        }

        return wrapped;
    }
}

extern "C" CLAP_EXPORT const clap_plugin_entry clap_entry { CLAP_VERSION_INIT, entryInit, entryDeinit,
                                                            entryGetFactory };
