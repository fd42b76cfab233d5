#include "PresetTestSupport.h"

#include "Common/SafeXml.h"

#include <cmath>

using namespace kavrel::test;

// Mutated saved states and preset files, thousands of them from a fixed seed: nothing may crash
// or trip the sanitizers, rejected input must leave everything as it was, and whatever is
// accepted must leave the parameters finite and in range.
namespace
{
    const char* const tokens[] {
        "<", ">", "/>", "</", "\"", "'", "&", "&amp;", "&#0;", "=", " ", "\r\n",
        "nan", "-inf", "1e39", "-1", "-2", "7", "2147483647", "-2147483648", "99999999999999999999",
        "PARAMS", "PARAM", "KavrelState", "ABInactive", "ABExtra", "UserPresets", "Preset",
        "presetProgram", "presetUser", "currentProgram", "abSlot", "id", "value", "name", "type", "feedback",
        "<!--", "-->", "<![CDATA[", "]]>", "<?xml", "?>",
    };

    juce::MemoryBlock mutate (const juce::MemoryBlock& source, juce::Random& random)
    {
        juce::MemoryBlock block (source);
        const auto edits = 1 + random.nextInt (2);

        for (int e = 0; e < edits; ++e)
        {
            const auto size = (int) block.getSize();
            const auto at = size > 0 ? random.nextInt (size) : 0;
            auto* bytes = static_cast<char*> (block.getData());

            switch (random.nextInt (7))
            {
                case 0: if (size > 0) bytes[at] = (char) random.nextInt (256); break;
                case 1: if (size > 0) bytes[at] ^= (char) (1 << random.nextInt (8)); break;
                case 2: { const auto* t = tokens[random.nextInt ((int) std::size (tokens))]; block.insert (t, std::strlen (t), (size_t) at); break; }
                case 3: block.removeSection ((size_t) at, (size_t) random.nextInt (1 + juce::jmin (64, size - at))); break;
                case 4: block.setSize ((size_t) at); break;
                case 5: if (size >= 8) { const auto length = random.nextInt() ; std::memcpy (bytes + 4, &length, 4); } break;
                case 6: if (size > at) { juce::MemoryBlock copy (bytes + at, (size_t) juce::jmin (40, size - at)); block.insert (copy.getData(), copy.getSize(), (size_t) random.nextInt (size)); } break;
                default: break;
            }
        }

        return block;
    }

    void expectParametersSane (KavrelModAudioProcessor& p, const char* context, int round)
    {
        for (auto* parameter : p.getParameters())
        {
            const auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            const auto value = p.parameters.getRawParameterValue (ranged->getParameterID())->load();
            const auto& range = ranged->getNormalisableRange();

            ASSERT_TRUE (std::isfinite (value)) << context << " round " << round << ": " << ranged->getParameterID() << " is not finite";
            ASSERT_GE (value, range.start) << context << " round " << round << ": " << ranged->getParameterID();
            ASSERT_LE (value, range.end) << context << " round " << round << ": " << ranged->getParameterID();
        }
    }

    // Whether the block holds a readable document with one of the two roots we accept. (Not
    // JUCE's getXmlFromBinary: its parser never returns on some of these inputs.)
    bool carriesAState (const juce::MemoryBlock& block)
    {
        const auto xml = kavrel::SafeXml::parseBinary (block.getData(), (int) block.getSize());
        return xml != nullptr && (xml->hasTagName ("KavrelState") || xml->hasTagName ("PARAMS"));
    }
}

TEST (BadInput, MutatedStatesNeverCrashAndRejectedOnesChangeNothing)
{
    ScratchFolder folder;
    KavrelModAudioProcessor p (folder.presetFile());

    p.selectFactoryPreset (2);
    p.toggleAB();
    p.selectFactoryPreset (4);
    p.markUserPreset ("Fuzz <&> \"base\"");
    const auto base = saveState (p);

    p.toggleAB();
    const auto bareParams = wrapXml (p.parameters.copyState().toXmlString());
    restoreState (p, base);
    const auto baseAsSaved = saveState (p);

    juce::Random random (0x4b41564c);
    int accepted = 0;

    for (int round = 0; round < 10000; ++round)
    {
        const auto blob = mutate (round % 4 == 3 ? bareParams : base, random);
        restoreState (p, base);

        p.setStateInformation (blob.getData(), (int) blob.getSize());

        if (! carriesAState (blob))
        {
            ASSERT_TRUE (saveState (p) == baseAsSaved) << "round " << round << ": a rejected state changed something";
            continue;
        }

        ++accepted;
        expectParametersSane (p, "after restore", round);
        ASSERT_TRUE (juce::isPositiveAndBelow (p.abCompare.getActiveSlot(), 2)) << "round " << round;
        ASSERT_GE (p.getCurrentFactoryProgram(), 0) << "round " << round;

        // Whatever was accepted saves, restores and saves again to the same bytes.
        const auto saved = saveState (p);
        restoreState (p, saved);
        ASSERT_TRUE (saveState (p) == saved) << "round " << round << ": an accepted state does not survive its own save";

        p.toggleAB();
        expectParametersSane (p, "after toggling into the restored slot", round);
    }

    // Guards the mutations themselves: most must still be read, or the test proves little.
    EXPECT_GT (accepted, 1000) << "the mutated inputs hardly reached the restore";
}

TEST (BadInput, MutatedPresetFilesNeverCrashAndNothingListedIsLost)
{
    ScratchFolder folder;
    KavrelModAudioProcessor p (folder.presetFile());
    const auto file = folder.presetFile();

    {
        UserPresetStore seed (p.parameters, file);
        p.selectFactoryPreset (1);
        seed.savePreset ("Wide");
        p.selectFactoryPreset (3);
        seed.savePreset ("Phase & <co>");
        p.selectFactoryPreset (4);
        seed.savePreset ("Trem");
    }

    juce::MemoryBlock base;
    ASSERT_TRUE (file.loadFileAsData (base));

    juce::Random random (0x55505354);
    int usable = 0;

    for (int round = 0; round < 1000; ++round)
    {
        const auto contents = mutate (base, random);
        ASSERT_TRUE (file.replaceWithData (contents.getData(), contents.getSize()));
        const auto backup = file.getSiblingFile ("UserPresets.xml.bak");
        backup.deleteFile();

        UserPresetStore store (p.parameters, file);
        const auto listed = store.getPresetNames();

        if (backup.exists())
        {
            juce::MemoryBlock backedUp;
            backup.loadFileAsData (backedUp);
            ASSERT_TRUE (backedUp == contents) << "round " << round << ": the backup is not the unusable file";
            ASSERT_TRUE (listed.isEmpty()) << "round " << round;
        }
        else
        {
            ++usable;
        }

        for (const auto& name : listed)
        {
            store.applyPreset (name);
            expectParametersSane (p, "after applying a mutated preset", round);
        }

        ASSERT_TRUE (store.savePreset ("After " + juce::String (round))) << "round " << round;

        const auto written = kavrel::SafeXml::parse (file.loadFileAsString());
        ASSERT_NE (written, nullptr) << "round " << round << ": the store wrote a file it cannot read";
        UserPresetStore reread (p.parameters, file);
        auto expected = listed;
        expected.removeString ("After " + juce::String (round));
        expected.add ("After " + juce::String (round));
        ASSERT_EQ (reread.getPresetNames(), expected) << "round " << round << ": presets were lost";
    }

    EXPECT_GT (usable, 100) << "the mutated files hardly reached the store";
}
