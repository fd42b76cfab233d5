#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace kavrel::render
{
    // A parameter to set by its host-visible name, with the value as the user typed it.
    struct ParameterSetting
    {
        juce::String name;  // e.g. "Rate"
        juce::String value; // e.g. "5" (Hz), "40" (%), "Tremolo"
    };

    // Everything the command line asks for. Parsing checks only the syntax and plain numbers;
    // parameter names, choices and ranges are checked against the loaded plug-in.
    struct RenderOptions
    {
        juce::String pluginPath;        // empty: ~/.vst3 bundle, else the build tree's
        juce::StringArray inputPaths;   // empty: render the built-in demo; several: a batch into a folder
        juce::String outputPath;        // a file, or the folder of a batch; empty with the demo: kavrel-demo.wav
        juce::String formatName;        // --format; empty: by the output's extension
        juce::String presetName;        // factory preset applied before the single settings
        juce::String vstPresetPath;     // .vstpreset applied first, before the factory preset
        juce::String saveVstPresetPath; // write the settings as a .vstpreset instead of rendering
        std::vector<ParameterSetting> settings; // in command-line order, applied after the preset
        bool bypass = false;
        bool listOnly = false;
        bool showHelp = false;
        int blockSize = 512;   // samples, 1..16384
        double bpm = 120.0;    // host tempo, 1..999 BPM
        double ppq = 0.0;      // host position at the first sample, quarter notes
        int bitsPerSample = 0; // 16 or 24: integer PCM; 32: IEEE float; 0: the format's default
        bool dither = true;    // TPDF dither when writing 16 bits
        bool force = false;    // replace an existing output file
        int jobs = 0;          // files a batch renders at once, 1..256; 0: one per processor core

        bool rendersDemo() const { return inputPaths.isEmpty(); }
    };

    // Fills `options` from the arguments after the program name. Fails with a message that names
    // the offending argument.
    juce::Result parseCommandLine (const juce::StringArray& arguments, RenderOptions& options);

    // The --help text.
    juce::String getUsageText();

    // Where a demo render goes when no output file is given.
    inline constexpr const char* defaultDemoFileName = "kavrel-demo.wav";
} // namespace kavrel::render
