#pragma once

#include "Processor/KavrelModAudioProcessor.h"
#include "Common/SafeXml.h"

#include <gtest/gtest.h>

#include <memory>

// Readable failure messages for markers: {program, "user"}.
inline void PrintTo (const PresetMarker& marker, std::ostream* os)
{
    *os << "{" << marker.program << ", \"" << marker.user.toStdString() << "\"}";
}

#include <cstdlib>

namespace kavrel::test
{
    // A folder of its own under the system's temporary folder, removed again at the end.
    class ScratchFolder
    {
    public:
        // CTest runs every case in a process of its own, many at once: the folder is made by
        // mkdtemp so two processes can never share one.
        ScratchFolder()
        {
            auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                               .getChildFile ("kavrel-presets-XXXXXX")
                               .getFullPathName()
                               .toStdString();
            const auto* made = mkdtemp (pattern.data());

            if (made == nullptr)
                std::abort();

            folder = juce::File (juce::String (made));
        }

        ~ScratchFolder() { folder.deleteRecursively(); }

        const juce::File& get() const { return folder; }
        juce::File presetFile() const { return folder.getChildFile ("UserPresets.xml"); }

    private:
        juce::File folder;
    };

    // The names of the presets in a user preset file, read as the store reads it.
    inline juce::StringArray namesOnDisk (const juce::File& file)
    {
        juce::StringArray names;
        const auto contents = kavrel::SafeXml::readFile (file, kavrel::SafeXml::presetFileLimits);

        if (contents.xml != nullptr)
            for (auto* preset : contents.xml->getChildWithTagNameIterator ("Preset"))
                names.add (preset->getStringAttribute ("name"));

        return names;
    }

    // The names of the files and folders in folder (not below it), sorted.
    inline juce::StringArray filesIn (const juce::File& folder)
    {
        juce::StringArray names;

        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
            names.add (f.getFileName());

        names.sort (false);
        return names;
    }

    // Counts the host notifications the processor sends.
    struct HostListener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++parameterChanges; }

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.programChanged)
                ++programChanges;

            if (details.nonParameterStateChanged)
                ++stateChanges;
        }

        int parameterChanges = 0;
        int programChanges = 0;
        int stateChanges = 0;
    };

    inline float valueOf (KavrelModAudioProcessor& p, const char* id)
    {
        return p.parameters.getRawParameterValue (id)->load();
    }

    // Sets a parameter to a real value (Hz, percent, index) as the host would.
    inline void setValue (KavrelModAudioProcessor& p, const char* id, float realValue)
    {
        auto* parameter = p.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (realValue));
    }

    // A knob edit as the editor's attachments make it: its own transaction, flushed to the tree.
    inline void editValue (KavrelModAudioProcessor& p, const char* id, float realValue)
    {
        p.undoManager.beginNewTransaction();
        setValue (p, id, realValue);
        p.parameters.copyState();
    }

    inline PresetMarker markerOf (KavrelModAudioProcessor& p) { return readPresetMarker (p.parameters.state); }

    struct Settings
    {
        float type, rate, depth, mix;
    };

    inline Settings settingsOf (KavrelModAudioProcessor& p)
    {
        return { valueOf (p, "type"), valueOf (p, "rate"), valueOf (p, "depth"), valueOf (p, "mix") };
    }

    inline void expectSettings (KavrelModAudioProcessor& p, Settings expected, const char* context)
    {
        const auto s = settingsOf (p);
        EXPECT_FLOAT_EQ (s.type, expected.type) << context << ": type";
        EXPECT_NEAR (s.rate, expected.rate, 1.0e-5f) << context << ": rate";
        EXPECT_NEAR (s.depth, expected.depth, 1.0e-4f) << context << ": depth";
        EXPECT_NEAR (s.mix, expected.mix, 1.0e-4f) << context << ": mix";
    }

    // A processor whose user preset file lives in a scratch folder of its own.
    struct ProcessorFixture : ::testing::Test
    {
        ScratchFolder scratch;
        std::unique_ptr<KavrelModAudioProcessor> processor =
            std::make_unique<KavrelModAudioProcessor> (scratch.presetFile());
        KavrelModAudioProcessor& p = *processor;
    };

    inline juce::MemoryBlock saveState (KavrelModAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    inline void restoreState (KavrelModAudioProcessor& p, const juce::MemoryBlock& block)
    {
        p.setStateInformation (block.getData(), (int) block.getSize());
    }

    // The binary wrapper around an XML text, as the host stores it.
    inline juce::MemoryBlock wrapXml (const juce::String& xmlText)
    {
        juce::MemoryOutputStream out;
        const auto utf8 = xmlText.toRawUTF8();
        const auto length = (juce::uint32) std::strlen (utf8);
        out.writeInt ((int) 0x21324356);
        out.writeInt ((int) length);
        out.write (utf8, length);
        out.writeByte (0);
        return out.getMemoryBlock();
    }
}
