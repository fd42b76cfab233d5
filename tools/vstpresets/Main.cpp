// kavrel-vstpresets: writes each factory preset as a VST 3 preset file (.vstpreset) into a folder,
// named after the preset. Each file holds the audio module's state of a fresh processor that
// loaded the preset (the plug-in's own getStateInformation, preset marker included), framed by the
// VST 3 SDK's preset writer for the plug-in's audio module class. A host that loads one restores
// exactly that state, and the editor's preset box shows the preset's name.
//
// Usage: kavrel-vstpresets FOLDER

#include "Processor/KavrelModAudioProcessor.h"
#include "Processor/Vst3/KavrelVst3Classes.h"

#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include <iostream>

namespace
{
    // The preset file for factory preset index: the VST 3 SDK's layout (header with the class ID,
    // the component state chunk, the chunk list), written by its PresetFile.
    juce::Result makePresetFile (int index, const juce::File& userPresetFile, juce::MemoryBlock& contents)
    {
        // The preset store reads a user preset file of its own, never the user's.
        KavrelModAudioProcessor processor (userPresetFile);
        processor.selectFactoryPreset (index);
        processor.finishPendingPresetSelection();

        juce::MemoryBlock state;
        processor.getStateInformation (state);

        using namespace Steinberg;
        IPtr<MemoryStream> componentState (new MemoryStream (state.getData(), (TSize) state.getSize()), false);
        IPtr<MemoryStream> presetStream (new MemoryStream(), false);

        if (! Vst::PresetFile::savePreset (presetStream, FUID::fromTUID (kavrel::vst3::audioModuleClassId),
                                           componentState))
            return juce::Result::fail ("the preset writer refused the state of \"" + getFactoryPresetName (index)
                                       + "\"");

        contents.replaceAll (presetStream->getData(), (size_t) presetStream->getSize());
        return juce::Result::ok();
    }

    int run (const juce::StringArray& arguments)
    {
        if (arguments.size() != 1 || arguments[0].startsWith ("-"))
        {
            std::cerr << "usage: kavrel-vstpresets FOLDER" << std::endl;
            return 2;
        }

        const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (arguments[0]);

        if (const auto created = folder.createDirectory(); created.failed())
        {
            std::cerr << "kavrel-vstpresets: error: cannot make \"" << folder.getFullPathName()
                      << "\": " << created.getErrorMessage() << std::endl;
            return 1;
        }

        const juce::TemporaryFile scratch (folder.getChildFile ("UserPresets.xml"));

        for (int i = 0; i < getNumFactoryPresets(); ++i)
        {
            juce::MemoryBlock contents;
            const auto file = folder.getChildFile (getFactoryPresetName (i) + ".vstpreset");

            if (auto result = makePresetFile (i, scratch.getFile(), contents); result.failed())
            {
                std::cerr << "kavrel-vstpresets: error: " << result.getErrorMessage() << std::endl;
                return 1;
            }

            // Written only when different, so an unchanged preset keeps its time stamp.
            if (file.existsAsFile())
            {
                juce::MemoryBlock existing;

                if (file.loadFileAsData (existing) && existing == contents)
                    continue;
            }

            if (! file.replaceWithData (contents.getData(), contents.getSize()))
            {
                std::cerr << "kavrel-vstpresets: error: cannot write \"" << file.getFullPathName() << "\"" << std::endl;
                return 1;
            }
        }

        return 0;
    }
} // namespace

int main (int argc, char* argv[])
{
    // The processor's parameter tree needs the message thread's objects.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    return run (arguments);
}
