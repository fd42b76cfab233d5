#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kavrel::render
{
    // One instance of a VST 3 effect, loaded through JUCE's VST 3 hosting exactly as a DAW loads
    // it, with helpers to set its parameters by name in their own units. [message thread]
    class HostedPlugin
    {
    public:
        HostedPlugin();
        ~HostedPlugin();

        // The installed KAVREL MOD Free.vst3: ~/.vst3, then /usr/lib/vst3 and /usr/local/lib/vst3
        // (on Windows %CommonProgramFiles%\VST3); else the bundle of the tool's build tree; else
        // the first installed place, for the error message.
        static juce::File getDefaultBundle();

        // What JUCE's VST 3 hosting scans for `bundle`: the bundle itself, on Windows the module
        // inside a bundle folder.
        static juce::File getModuleToScan (const juce::File& bundle);

        // Loads the first audio effect in `bundle`. The rate and block size are the first guess
        // the plug-in is created with; prepare() gives the real ones.
        juce::Result load (const juce::File& bundle, double sampleRate, int blockSize);

        // Main input and output of `numChannels` (1 or 2) each.
        juce::Result setChannelCount (int numChannels);

        // Sets a parameter by its name (any letter case) from text in the parameter's units:
        // a choice name for choice parameters, else a number with or without the unit. The
        // number passes through the plug-in's own text-to-value, so it lands where typing it
        // into a host's parameter field would put it.
        juce::Result setParameter (const juce::String& name, const juce::String& valueText);

        // Applies a .vstpreset file's contents (the file a host saves or lists) through the VST 3
        // SDK's preset reader: the audio module's state, then the edit controller's. Fails for a
        // file that is not a preset of this plug-in's class.
        juce::Result loadVstPreset (const juce::MemoryBlock& presetFile);

        // The current settings as the contents of a .vstpreset file, written by the SDK's preset
        // writer from the plug-in's own state.
        juce::Result saveVstPreset (juce::MemoryBlock& presetFile) const;

        // Switches the host bypass parameter of the VST 3 wrapper on; processing then goes
        // through the plug-in's bypassed path.
        juce::Result engageBypass();

        // Prepares for rendering and makes sure the plug-in starts from the settings made so far,
        // with no parameter glide at the first sample.
        void prepare (double sampleRate, int blockSize, juce::AudioPlayHead* playHead);

        // Processes one block in place; `buffer` has getNumChannels() channels.
        void process (juce::AudioBuffer<float>& buffer);

        void release();

        // Ends a run of the tool with `status`: stdout and stderr are flushed, then on Linux the
        // process ends at once, leaving the kept instance and the plug-in's runtime to the system
        // (stopping that runtime only waits for its threads, about 7 ms, and writes nothing);
        // elsewhere the kept instance is unloaded and `status` returned. Every output must be in
        // place and every line printed. [message thread]
        static int endRun (int status);

        // Unloads the instance unload() kept, once another one holds the plug-in's runtime. A
        // batch calls it when a file's render has started, so that the unloading (a few lock
        // round trips with the plug-in's message thread) overlaps that render. [message thread]
        static void unloadKeptInstance();

        // Keeps the plug-in's runtime from looking for a display: the tool never shows a window,
        // yet a JUCE plug-in's runtime on Linux tries to open one (DISPLAY, else ":0.0", twice, by
        // socket and by TCP) before its first instance can be made. Call before any plug-in is
        // loaded and before any other thread starts. [main thread]
        static void hideDisplay();

        // The tail the plug-in reports after prepare(), in samples.
        juce::int64 getTailSamples (double sampleRate) const;

        // Channels of the buffers process() takes.
        int getNumChannels() const;

        // The plug-in's identity line, e.g. "KAVREL MOD Free 1.0.0 by Morlo".
        juce::String getIdentity() const;

        // One line per parameter: name, current value text and its range or choices.
        juce::String describeParameters() const;

        // "Type Tremolo, Rate 5.00 Hz, ..." with the current values.
        juce::String describeSettings() const;

    private:
        juce::StringArray getParameterNames() const;
        juce::AudioProcessorParameter* findParameter (const juce::String& name) const;
        bool isBypassParameter (const juce::AudioProcessorParameter& parameter) const;

        // Destroys `instance`, or, when it is the only one, keeps it (released) until another one
        // is loaded and unloadKeptInstance() or endRun() is called: a JUCE plug-in's runtime (its
        // message thread, the X11 libraries it loads, its timer thread) starts with a module's
        // first instance and stops with its last, and a batch that let every file's instance go
        // before loading the next would start and stop it once per file, about 13 ms each.
        void unload();

        juce::Result createInstance (const juce::File& bundle, double sampleRate, int blockSize);

        juce::AudioPluginFormatManager formatManager;
        std::unique_ptr<juce::AudioPluginInstance> instance;
        juce::MidiBuffer midi;
        bool bypassed = false;

        JUCE_DECLARE_NON_COPYABLE (HostedPlugin)
    };
}
