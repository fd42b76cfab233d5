// The LV2 plug-in: the shared processor behind LV2's C interface, with one control port per host
// parameter (hosts list, automate and save control ports; JUCE 7's own LV2 client declares the
// parameters as patch properties, which hosts such as Ardour neither list nor automate), the
// host's bypass as the lv2:enabled port, and the plug-in's state blob through the state
// interface. The module has no editor of its own: hosts show their generic controls.
//
// Threads, as LV2 defines them: instantiate, activate, deactivate, cleanup and the state
// interface on the host's instantiation thread, never while run() runs; run() and connect_port()
// on the audio thread.

#include "Processor/Lv2/KavrelLv2Ports.h"
#include "Processor/ParameterLayout.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace juce
{
    // juce_events' Linux message loop: dispatches one message, waiting for one unless told not to.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace kavrel::lv2
{
    namespace
    {
        /** The module's JUCE message thread, as JUCE's own plug-in clients run one on Linux: the
            host has no JUCE message loop, and the processor's timers and async updates need one.
            One for all instances of the module.
        */
        class MessageThread : private juce::Thread
        {
        public:
            MessageThread() : juce::Thread ("KavrelLv2Messages")
            {
                startThread();
                started.wait (10000);
            }

            ~MessageThread() override
            {
                juce::MessageManager::getInstance()->stopDispatchLoop();
                signalThreadShouldExit();
                stopThread (-1);
            }

        private:
            void run() override
            {
                juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
                started.signal();

                while (! threadShouldExit())
                    if (! juce::dispatchNextMessageOnSystemQueue (true))
                        juce::Thread::sleep (1);
            }

            juce::WaitableEvent started;
        };

        // Longest block the processor is prepared for; longer runs are processed in slices of it.
        constexpr int maximumSliceLength = 4096;

        class Instance
        {
        public:
            Instance (double rate, LV2_URID stateKeyUrid, LV2_URID chunkUrid)
                : sampleRate (rate), stateKey (stateKeyUrid), chunkType (chunkUrid)
            {
                for (const auto& id : getParameterIds())
                    for (auto* parameter : processor->getParameters())
                        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr && ranged->getParameterID() == id)
                            parameters.push_back ({ ranged, nullptr, std::nanf ("") });
            }

            ~Instance() { processor->releaseResources(); }

            // [audio thread] or the instantiation thread; the host owns the buffers.
            void connect (uint32_t port, void* data)
            {
                if (port < numAudioPorts)
                    audio[port] = static_cast<float*> (data);
                else if (port == enabled)
                    enabledPort = static_cast<const float*> (data);
                else if (const auto index = (size_t) (port - firstParameter); index < parameters.size())
                    parameters[index].port = static_cast<const float*> (data);
            }

            void activate()
            {
                processor->setRateAndBufferSizeDetails (sampleRate, maximumSliceLength);
                processor->prepareToPlay (sampleRate, maximumSliceLength);
            }

            void deactivate() { processor->releaseResources(); }

            // [audio thread]
            void run (uint32_t numSamples)
            {
                applyControlPorts();

                const auto bypassed = enabledPort != nullptr && *enabledPort < 0.5f;

                for (uint32_t channel = 0; channel < 2; ++channel)
                {
                    const auto* in = audio[inputLeft + channel];
                    auto* out = audio[outputLeft + channel];

                    if (out == nullptr)
                        return;

                    if (in == nullptr)
                        std::fill (out, out + numSamples, 0.0f);
                    else if (in != out)
                        std::memmove (out, in, numSamples * sizeof (float));
                }

                float* channels[] = { audio[outputLeft], audio[outputRight] };

                for (uint32_t start = 0; start < numSamples; start += maximumSliceLength)
                {
                    const auto length = (int) std::min<uint32_t> (maximumSliceLength, numSamples - start);
                    juce::AudioBuffer<float> slice (channels, 2, (int) start, length);

                    if (bypassed)
                        processor->processBlockBypassed (slice, midi);
                    else
                        processor->processBlock (slice, midi);
                }
            }

            LV2_State_Status save (LV2_State_Store_Function store, LV2_State_Handle handle)
            {
                juce::MemoryBlock blob;
                processor->getStateInformation (blob);
                return store (handle, stateKey, blob.getData(), blob.getSize(), chunkType,
                              LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
            }

            LV2_State_Status restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
            {
                size_t size = 0;
                uint32_t type = 0;
                uint32_t flags = 0;
                const auto* data = retrieve (handle, stateKey, &size, &type, &flags);

                if (data == nullptr)
                    return LV2_STATE_ERR_NO_PROPERTY;

                if (type != chunkType || size > (size_t) std::numeric_limits<int>::max())
                    return LV2_STATE_ERR_BAD_TYPE;

                processor->setStateInformation (data, (int) size);
                return LV2_STATE_SUCCESS;
            }

        private:
            struct Control
            {
                juce::RangedAudioParameter* parameter;
                const float* port;
                float lastPortValue; // NaN until the port is first read
            };

            // A port value the host changed reaches the parameter as host automation does; values
            // that are not finite numbers are left to the parameter's own guard.
            // [audio thread]
            void applyControlPorts()
            {
                for (auto& control : parameters)
                {
                    if (control.port == nullptr)
                        continue;

                    const auto value = *control.port;

                    if (std::memcmp (&value, &control.lastPortValue, sizeof (float)) == 0)
                        continue;

                    control.lastPortValue = value;
                    const auto& range = control.parameter->getNormalisableRange();
                    const auto normalised = range.convertTo0to1 (juce::jlimit (range.start, range.end, value));

                    if (control.parameter->getValue() != normalised)
                        control.parameter->setValueNotifyingHost (normalised);
                }
            }

            juce::ScopedJuceInitialiser_GUI juceInitialiser;
            juce::SharedResourcePointer<MessageThread> messageThread;
            std::unique_ptr<juce::AudioProcessor> processor { createPluginFilter() };
            const double sampleRate;
            const LV2_URID stateKey;
            const LV2_URID chunkType;

            std::vector<Control> parameters;
            float* audio[numAudioPorts] {};
            const float* enabledPort = nullptr;
            juce::MidiBuffer midi;
        };

        Instance& from (LV2_Handle handle) { return *static_cast<Instance*> (handle); }

        LV2_Handle instantiate (const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const* features)
        {
            const LV2_URID_Map* map = nullptr;

            for (auto* const* feature = features; feature != nullptr && *feature != nullptr; ++feature)
                if (std::strcmp ((*feature)->URI, LV2_URID__map) == 0)
                    map = static_cast<const LV2_URID_Map*> ((*feature)->data);

            if (map == nullptr || ! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
                return nullptr;

            return new Instance (sampleRate, map->map (map->handle, stateKeyUri), map->map (map->handle, LV2_ATOM__Chunk));
        }

        void connectPort (LV2_Handle handle, uint32_t port, void* data) { from (handle).connect (port, data); }
        void activate (LV2_Handle handle) { from (handle).activate(); }
        void run (LV2_Handle handle, uint32_t numSamples) { from (handle).run (numSamples); }
        void deactivate (LV2_Handle handle) { from (handle).deactivate(); }
        void cleanup (LV2_Handle handle) { delete &from (handle); }

        LV2_State_Status save (LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state,
                               uint32_t, const LV2_Feature* const*)
        {
            return from (handle).save (store, state);
        }

        LV2_State_Status restore (LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                                  uint32_t, const LV2_Feature* const*)
        {
            return from (handle).restore (retrieve, state);
        }

        const LV2_State_Interface stateInterface { save, restore };

        const void* extensionData (const char* uri)
        {
            return std::strcmp (uri, LV2_STATE__interface) == 0 ? &stateInterface : nullptr;
        }

        const LV2_Descriptor descriptor { pluginUri, instantiate, connectPort, activate, run,
                                          deactivate, cleanup, extensionData };
    }
}

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    return index == 0 ? &kavrel::lv2::descriptor : nullptr;
}
