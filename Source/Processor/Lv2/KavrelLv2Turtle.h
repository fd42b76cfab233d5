#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The Turtle that describes the LV2 plug-in to hosts, written from the processor's own parameters
// so that ranges, defaults and value labels are the ones every other format shows.
namespace kavrel::lv2
{
    /** manifest.ttl: the plug-in's URI, its module and its description file. */
    juce::String createManifest();

    /** dsp.ttl: the plug-in, its ports (audio, bypass, one control port per host parameter in
        plain units, a choice's labels on its indices) and the features it needs. */
    juce::String createPluginDescription (juce::AudioProcessor& processor);
}
