// kavrel-lv2-turtle BUNDLE_FOLDER: writes the LV2 bundle's manifest.ttl and dsp.ttl from the
// plug-in's own processor (a build step; cmake/Lv2.cmake).

#include "KavrelLv2Turtle.h"

#include <iostream>

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: kavrel-lv2-turtle BUNDLE_FOLDER\n";
        return 2;
    }

    // Declared before the processor so that it is destroyed after it: JUCE has to be up for the
    // processor's whole life.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    const auto write = [&] (const char* name, const juce::String& text)
    {
        // Writes UTF-8 without a byte order mark, with the same line ends on every platform.
        if (bundle.getChildFile (name).replaceWithText (text, false, false, "\n"))
            return true;

        std::cerr << "kavrel-lv2-turtle: cannot write " << bundle.getChildFile (name).getFullPathName() << "\n";
        return false;
    };

    // Stops at the first failure, so dsp.ttl is not attempted when the manifest could not be
    // written.
    if (! bundle.createDirectory() || ! write ("manifest.ttl", kavrel::lv2::createManifest())
        || ! write ("dsp.ttl", kavrel::lv2::createPluginDescription (*processor)))
        return 1;

    return 0;
}
