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
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wparentheses")
#include <lv2/atom/util.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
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

        // The URIDs the module reads and writes, mapped once at instantiation.
        struct Urids
        {
            explicit Urids (const LV2_URID_Map& map)
                : stateKey (map.map (map.handle, stateKeyUri)), chunk (map.map (map.handle, LV2_ATOM__Chunk)),
                  object (map.map (map.handle, LV2_ATOM__Object)), blank (map.map (map.handle, LV2_ATOM__Blank)),
                  atomFloat (map.map (map.handle, LV2_ATOM__Float)),
                  atomDouble (map.map (map.handle, LV2_ATOM__Double)), atomInt (map.map (map.handle, LV2_ATOM__Int)),
                  atomLong (map.map (map.handle, LV2_ATOM__Long)), position (map.map (map.handle, LV2_TIME__Position)),
                  speed (map.map (map.handle, LV2_TIME__speed)),
                  beatsPerMinute (map.map (map.handle, LV2_TIME__beatsPerMinute)),
                  beat (map.map (map.handle, LV2_TIME__beat)), bar (map.map (map.handle, LV2_TIME__bar)),
                  barBeat (map.map (map.handle, LV2_TIME__barBeat)),
                  beatsPerBar (map.map (map.handle, LV2_TIME__beatsPerBar)),
                  beatUnit (map.map (map.handle, LV2_TIME__beatUnit)), frame (map.map (map.handle, LV2_TIME__frame))
            {}

            const LV2_URID stateKey, chunk, object, blank, atomFloat, atomDouble, atomInt, atomLong;
            const LV2_URID position, speed, beatsPerMinute, beat, bar, barBeat, beatsPerBar, beatUnit, frame;
        };

        /** The host's transport as its time:Position objects tell it, moved on by each run between
            them (hosts send one when something changes, some every block).
            [audio thread] written by run(), read by the processor inside it.
        */
        class Transport : public juce::AudioPlayHead
        {
        public:
            juce::Optional<PositionInfo> getPosition() const override
            {
                if (! known)
                    return {};

                PositionInfo info;
                info.setIsPlaying (speed != 0.0);
                info.setTimeInSamples (frame);

                if (bpm > 0.0)
                    info.setBpm (bpm);

                if (hasBeat)
                    info.setPpqPosition (beat);

                return info;
            }

            void read (const LV2_Atom_Object& position, const Urids& urids)
            {
                const LV2_Atom *speedAtom = nullptr, *bpmAtom = nullptr, *beatAtom = nullptr, *barAtom = nullptr,
                               *barBeatAtom = nullptr, *beatsPerBarAtom = nullptr, *beatUnitAtom = nullptr,
                               *frameAtom = nullptr;
                lv2_atom_object_get (&position, urids.speed, &speedAtom, urids.beatsPerMinute, &bpmAtom, urids.beat,
                                     &beatAtom, urids.bar, &barAtom, urids.barBeat, &barBeatAtom, urids.beatsPerBar,
                                     &beatsPerBarAtom, urids.beatUnit, &beatUnitAtom, urids.frame, &frameAtom, 0);

                known = true;
                speed = numberOr (speedAtom, speed, urids);
                bpm = numberOr (bpmAtom, bpm, urids);
                frame = (juce::int64) numberOr (frameAtom, (double) frame, urids);

                if (beatAtom != nullptr)
                {
                    // Beats since the start, as quarter notes.
                    hasBeat = true;
                    beat =
                        numberOr (beatAtom, beat, urids) * 4.0 / juce::jmax (1.0, numberOr (beatUnitAtom, 4.0, urids));
                }
                else if (barAtom != nullptr && barBeatAtom != nullptr)
                {
                    const auto unit = juce::jmax (1.0, numberOr (beatUnitAtom, 4.0, urids));
                    hasBeat = true;
                    beat = (numberOr (barAtom, 0.0, urids) * numberOr (beatsPerBarAtom, 4.0, urids)
                            + numberOr (barBeatAtom, 0.0, urids))
                           * 4.0 / unit;
                }
            }

            void advance (uint32_t numSamples, double sampleRate)
            {
                if (! known)
                    return;

                frame += (juce::int64) std::llround ((double) numSamples * speed);

                if (hasBeat && bpm > 0.0)
                    beat += (double) numSamples * speed / sampleRate * bpm / 60.0;
            }

        private:
            // A number atom's value (float, double, int or long), or the fallback.
            static double numberOr (const LV2_Atom* atom, double fallback, const Urids& urids)
            {
                if (atom == nullptr)
                    return fallback;

                double value = fallback;

                if (atom->type == urids.atomFloat)
                    value = (double) reinterpret_cast<const LV2_Atom_Float*> (atom)->body;
                else if (atom->type == urids.atomDouble)
                    value = reinterpret_cast<const LV2_Atom_Double*> (atom)->body;
                else if (atom->type == urids.atomInt)
                    value = (double) reinterpret_cast<const LV2_Atom_Int*> (atom)->body;
                else if (atom->type == urids.atomLong)
                    value = (double) reinterpret_cast<const LV2_Atom_Long*> (atom)->body;

                return std::isfinite (value) ? value : fallback;
            }

            bool known = false, hasBeat = false;
            double speed = 0.0, bpm = 0.0, beat = 0.0;
            juce::int64 frame = 0;
        };

        class Instance
        {
        public:
            Instance (double rate, const LV2_URID_Map& map) : sampleRate (rate), urids (map)
            {
                // The processor's timers and async updates run on the message thread: it is made
                // and destroyed there, never while one of them runs.
                onMessageThread ([this] { processor.reset (createPluginFilter()); });
                processor->setPlayHead (&transport);

                for (const auto& id : getParameterIds())
                    for (auto* parameter : processor->getParameters())
                        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
                            ranged != nullptr && ranged->getParameterID() == id)
                            parameters.push_back ({ ranged, nullptr });
            }

            ~Instance()
            {
                processor->releaseResources();
                processor->setPlayHead (nullptr);
                onMessageThread ([this] { processor.reset(); });
            }

            // [audio thread] or the instantiation thread; the host owns the buffers.
            void connect (uint32_t port, void* data)
            {
                if (port < numAudioPorts)
                    audio[port] = static_cast<float*> (data);
                else if (port == enabled)
                    enabledPort = static_cast<const float*> (data);
                else if (port == transportPort)
                    transportEvents = static_cast<const LV2_Atom_Sequence*> (data);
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
                readTransport();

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

                    transport.advance ((uint32_t) length, sampleRate);
                }
            }

            LV2_State_Status save (LV2_State_Store_Function store, LV2_State_Handle handle)
            {
                juce::MemoryBlock blob;
                processor->getStateInformation (blob);
                return store (handle, urids.stateKey, blob.getData(), blob.getSize(), urids.chunk,
                              LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
            }

            LV2_State_Status restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
            {
                size_t size = 0;
                uint32_t type = 0;
                uint32_t flags = 0;
                const auto* data = retrieve (handle, urids.stateKey, &size, &type, &flags);

                if (data == nullptr)
                    return LV2_STATE_ERR_NO_PROPERTY;

                if (type != urids.chunk || size > (size_t) std::numeric_limits<int>::max())
                    return LV2_STATE_ERR_BAD_TYPE;

                processor->setStateInformation (data, (int) size);
                return LV2_STATE_SUCCESS;
            }

        private:
            // Runs the function on the module's message thread and waits for it.
            static void onMessageThread (std::function<void()> function)
            {
                juce::MessageManager::getInstance()->callFunctionOnMessageThread (
                    [] (void* f) -> void*
                    {
                        (*static_cast<std::function<void()>*> (f))();
                        return nullptr;
                    },
                    &function);
            }

            // The latest time:Position of this run's events describes the block's start.
            // [audio thread]
            void readTransport()
            {
                if (transportEvents == nullptr)
                    return;

                LV2_ATOM_SEQUENCE_FOREACH (transportEvents, event)
                {
                    if (event->body.type != urids.object && event->body.type != urids.blank)
                        continue;

                    const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);

                    if (object->body.otype == urids.position)
                        transport.read (*object, urids);
                }
            }

            struct Control
            {
                juce::RangedAudioParameter* parameter;
                const float* port;
            };

            // The control ports are the truth for the host parameters (hosts save and restore
            // them, and automate them): a parameter that differs from its port takes the port's
            // value, as host automation reaches it. Compared with the parameter's own value, not
            // with the port's last one, so that a parameter the message thread moved back (JUCE's
            // parameter tree writing an older value while the port changed) follows its port again
            // on the next run. A port value that is not a finite number leaves the parameter as it is.
            // [audio thread]
            void applyControlPorts()
            {
                for (auto& control : parameters)
                {
                    if (control.port == nullptr)
                        continue;

                    const auto value = *control.port;

                    if (! std::isfinite (value))
                        continue;

                    const auto& range = control.parameter->getNormalisableRange();
                    const auto normalised = range.convertTo0to1 (juce::jlimit (range.start, range.end, value));

                    if (control.parameter->getValue() != normalised)
                        control.parameter->setValueNotifyingHost (normalised);
                }
            }

            juce::ScopedJuceInitialiser_GUI juceInitialiser;
            juce::SharedResourcePointer<MessageThread> messageThread;
            std::unique_ptr<juce::AudioProcessor> processor;
            const double sampleRate;
            const Urids urids;
            Transport transport;
            const LV2_Atom_Sequence* transportEvents = nullptr;

            std::vector<Control> parameters;
            float* audio[numAudioPorts] {};
            const float* enabledPort = nullptr;
            juce::MidiBuffer midi;
        };

        Instance& from (LV2_Handle handle) { return *static_cast<Instance*> (handle); }

        LV2_Handle instantiate (const LV2_Descriptor*, double sampleRate, const char*,
                                const LV2_Feature* const* features)
        {
            const LV2_URID_Map* map = nullptr;

            for (auto* const* feature = features; feature != nullptr && *feature != nullptr; ++feature)
                if (std::strcmp ((*feature)->URI, LV2_URID__map) == 0)
                    map = static_cast<const LV2_URID_Map*> ((*feature)->data);

            if (map == nullptr || ! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
                return nullptr;

            return new Instance (sampleRate, *map);
        }

        void connectPort (LV2_Handle handle, uint32_t port, void* data) { from (handle).connect (port, data); }
        void activate (LV2_Handle handle) { from (handle).activate(); }
        void run (LV2_Handle handle, uint32_t numSamples) { from (handle).run (numSamples); }
        void deactivate (LV2_Handle handle) { from (handle).deactivate(); }
        void cleanup (LV2_Handle handle) { delete &from (handle); }

        LV2_State_Status save (LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t,
                               const LV2_Feature* const*)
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

        const LV2_Descriptor descriptor { pluginUri, instantiate, connectPort, activate,
                                          run,       deactivate,  cleanup,     extensionData };
    }
}

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    return index == 0 ? &kavrel::lv2::descriptor : nullptr;
}
