#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kavrel::test
{
    /** One plug-in instance loaded from the built bundle through JUCE's VST 3 hosting, as a DAW
        loads it: the format scans the bundle, the format manager creates the instance, and the
        audio goes through the VST 3 process call. Stereo in and out unless asked otherwise.

        [message thread] for everything; the tests also process on it.
    */
    class HostHarness
    {
    public:
        /** Null, with a reason in error, when the bundle cannot be scanned or instantiated. */
        static std::unique_ptr<HostHarness> load (double sampleRate, int blockLength, juce::String& error);
        ~HostHarness();

        juce::AudioPluginInstance& getInstance() const { return *instance; }
        const juce::PluginDescription& getDescription() const { return description; }

        /** Releases and prepares again; the block length is what the host announces. */
        void prepare (double sampleRate, int blockLength);

        /** Makes parameter changes take hold before the next measurement: one short silent block
            carries them to the plug-in, then a fresh prepare snaps the plug-in's 30 ms ramps to
            them and restarts its LFO at phase 0.
        */
        void settle();

        /** The host-side parameter with this title, or null. */
        juce::AudioProcessorParameter* findParameter (const juce::String& title) const;

        /** Sets a parameter by its normalised value (0..1), as host automation does. */
        void setNormalised (const juce::String& title, float normalised);

        /** Sets a parameter from text, through the plug-in's own text parsing ("75", "2.5 Hz"). */
        void setFromText (const juce::String& title, const juce::String& text);

        /** The plug-in's text for the parameter's current value. */
        juce::String getText (const juce::String& title) const;

        /** Processes the buffer in place, as one host block. With bypassed set, the host's bypass
            parameter is switched on for the block (processBlockBypassed).
        */
        void process (juce::AudioBuffer<float>& buffer, bool bypassed = false);

        /** Processes the buffer in consecutive blocks of at most blockLength samples. */
        void processInBlocks (juce::AudioBuffer<float>& buffer, int blockLength, bool bypassed = false);

        /** Gives the plug-in a host transport: playing or stopped at this tempo, starting at sample 0
            and moving on by each processed block. Without this call the host offers no play head.
        */
        void setTransport (bool playing, double bpm);

        juce::MemoryBlock getState() const;
        void setState (const juce::MemoryBlock& state);

        /** The plug-in's own blob inside the host's state: the IComponent chunk, without the
            private data that JUCE's VST 3 glue appends to it. Empty when the host state holds none.
        */
        juce::MemoryBlock getPluginState() const;

        /** Restores through the host, as setState does, a host state whose IComponent chunk is
            these plug-in bytes followed by the glue's private data as it stands now; the rest of
            the host state is what getState gives now.
        */
        void setPluginState (const juce::MemoryBlock& pluginState);

    private:
        HostHarness() = default;

        // The host's play head; the position is the first sample of the block being processed.
        struct Transport : public juce::AudioPlayHead
        {
            juce::Optional<PositionInfo> getPosition() const override;

            bool playing = false;
            double bpm = 120.0;
            double sampleRate = 48000.0;
            juce::int64 samplePosition = 0;
        };

        juce::AudioPluginFormatManager formatManager;
        juce::PluginDescription description;
        std::unique_ptr<juce::AudioPluginInstance> instance;
        juce::MidiBuffer midi;
        std::unique_ptr<Transport> transport;
        double preparedRate = 0.0;
        int preparedBlockLength = 0;
    };

    /** A stereo test signal: a 441 Hz sine on the left, a 661.5 Hz sine on the right, amplitude 0.5. */
    juce::AudioBuffer<float> makeStereoTone (int numSamples, double sampleRate);

    /** True when every sample of the buffer is finite. */
    bool allFinite (const juce::AudioBuffer<float>& buffer);

    /** The largest absolute difference between two buffers of the same shape. */
    float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);
}
