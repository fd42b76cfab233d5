/*
 * Feeds altered saved states and preset files to the processor and the preset store, and checks
 * what they make of them. Two generators supply the input: mutate edits raw bytes blindly, while
 * mutateKnown writes a new text from a parsed element tree, so that the outcome can be predicted.
 * A state round restores the same base, applies the altered blob and looks at what is saved next.
 * A preset round writes the altered file, opens a new store on it and looks at the listed names
 * and the backup. One random generator runs through all rounds of a test, so a round's input
 * depends on the draws before it.
 */
#include "PresetTestSupport.h"

#include "Common/SafeXml.h"

#include <cmath>

using namespace kavrel::test;

// Mutated saved states and preset files from fixed seeds. Random mutations: nothing may crash or
// trip the sanitizers, and whatever is read leaves the parameters finite and in range. Mutations
// whose outcome is known by construction: a well-formed rewrite of a document (attributes
// reordered, other white space, quotes, comments and processing instructions) must be read exactly
// as the original, and a broken one (truncated, a flipped magic byte, an end tag missing, an
// attribute twice) must be refused and change nothing.
namespace
{
    // Fragments that mutate inserts: markup that opens or closes something unexpectedly, names
    // used in the documents, and numbers at the edge of their types. For example, 1e39 is above
    // the largest float (about 3.4e38), 2147483647 and -2147483648 are the limits of a 32-bit int,
    // and the number of twenty nines does not fit into 64 bits.
    const char* const tokens[] {
        "<",
        ">",
        "/>",
        "</",
        "\"",
        "'",
        "&",
        "&amp;",
        "&#0;",
        "=",
        " ",
        "\r\n",
        "nan",
        "-inf",
        "1e39",
        "-1",
        "-2",
        "7",
        "2147483647",
        "-2147483648",
        "99999999999999999999",
        "PARAMS",
        "PARAM",
        "KavrelState",
        "ABInactive",
        "ABExtra",
        "UserPresets",
        "Preset",
        "presetProgram",
        "presetUser",
        "currentProgram",
        "abSlot",
        "id",
        "value",
        "name",
        "type",
        "feedback",
        "<!--",
        "-->",
        "<![CDATA[",
        "]]>",
        "<?xml",
        "?>",
    };

    // Works on a copy, so the source can serve every round. It makes one or two edits, the second
    // on the result of the first; some edits may leave the bytes as they were.
    juce::MemoryBlock mutate (const juce::MemoryBlock& source, juce::Random& random)
    {
        juce::MemoryBlock block (source);
        const auto edits = 1 + random.nextInt (2);

        for (int e = 0; e < edits; ++e)
        {
            // Size and data pointer are read again for each edit, because the edit before may have
            // resized the block and moved its storage.
            const auto size = (int) block.getSize();
            // nextInt needs a limit above 0, so an empty block, left by a cut at position 0, gets
            // position 0 instead of a draw.
            const auto at = size > 0 ? random.nextInt (size) : 0;
            auto* bytes = static_cast<char*> (block.getData());

            switch (random.nextInt (7))
            {
            case 0:
                if (size > 0)
                    bytes[at] = (char) random.nextInt (256);
                break;
            // Flips a single bit, which always changes the byte, unlike the random value above.
            case 1:
                if (size > 0)
                    bytes[at] ^= (char) (1 << random.nextInt (8));
                break;
            case 2:
            {
                // Inserted without its terminating zero, in front of the byte at the drawn
                // position.
                const auto* t = tokens[random.nextInt ((int) std::size (tokens))];
                block.insert (t, std::strlen (t), (size_t) at);
                break;
            }
            // Removes 0 to 64 bytes but never past the end: with a size of 100 and position 90 the
            // limit is 1 + 10, so at most 10 bytes go. An empty block draws from a limit of 1 and
            // removes nothing.
            case 3: block.removeSection ((size_t) at, (size_t) random.nextInt (1 + juce::jmin (64, size - at))); break;
            // Cuts the block off at the position, which leaves between 0 and size - 1 bytes.
            case 4: block.setSize ((size_t) at); break;
            case 5:
                // In a binary state, bytes 4 to 7 hold the length of the text, so this makes the
                // stated length disagree with the real one. In a preset file they are ordinary
                // text.
                if (size >= 8)
                {
                    const auto length = random.nextInt();
                    std::memcpy (bytes + 4, &length, 4);
                }
                break;
            case 6:
                if (size > at)
                {
                    // The piece is copied out first, since insert may move the storage that it
                    // would otherwise be read from.
                    juce::MemoryBlock copy (bytes + at, (size_t) juce::jmin (40, size - at));
                    block.insert (copy.getData(), copy.getSize(), (size_t) random.nextInt (size));
                }
                break;
            default: break;
            }
        }

        return block;
    }

    // Checks the values in their own units against each parameter's range, both ends included. A
    // failed ASSERT leaves only this helper, so the calling test carries on with its next line.
    void expectParametersSane (KavrelModAudioProcessor& p, const char* context, int round)
    {
        for (auto* parameter : p.getParameters())
        {
            // Precondition: each parameter of the processor is a ranged one, as the result of the
            // cast is used directly.
            const auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            const auto value = p.parameters.getRawParameterValue (ranged->getParameterID())->load();
            const auto& range = ranged->getNormalisableRange();

            // Checked before the range, so that a NaN is reported as what it is and not as a value
            // out of range.
            ASSERT_TRUE (std::isfinite (value))
                << context << " round " << round << ": " << ranged->getParameterID() << " is not finite";
            ASSERT_GE (value, range.start) << context << " round " << round << ": " << ranged->getParameterID();
            ASSERT_LE (value, range.end) << context << " round " << round << ": " << ranged->getParameterID();
        }
    }

    // None of these is empty, so a pick can always separate two attributes.
    const char* const spaces[] { " ", "  ", "\t", "\r\n", "\n  " };

    // numChoices must be above 0.
    const char* pick (juce::Random& random, const char* const* choices, int numChoices)
    {
        return choices[random.nextInt (numChoices)];
    }

    // Pass false where XML demands white space, as in front of an attribute. With true, about half
    // the results are empty.
    juce::String someSpace (juce::Random& random, bool mayBeEmpty)
    {
        if (mayBeEmpty && random.nextBool())
            return {};

        return pick (random, spaces, (int) std::size (spaces));
    }

    juce::String escape (const juce::String& text, juce::juce_wchar quote)
    {
        // The ampersand has to go first. Done last, it would also escape the ones just written and
        // turn &lt; into &amp;lt;.
        auto escaped = text.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;");
        // Only the quote that encloses the value has to be escaped; the other kind may stand as it
        // is.
        return quote == '"' ? escaped.replace ("\"", "&quot;") : escaped.replace ("'", "&apos;");
    }

    // Comments and processing instructions that may stand between elements.
    juce::String someMisc (juce::Random& random)
    {
        // Two of the five choices are empty, so many gaps stay plain. No entry may contain the
        // start of an end tag, because withoutAnEndTag takes each one it finds for a real one.
        const char* const misc[] { "", "", "<!-- note -->", "<?editor kept?>", "<!--a--><?x?>" };
        return someSpace (random, true) + pick (random, misc, (int) std::size (misc)) + someSpace (random, true);
    }

    // How rewrite breaks the document, if at all.
    struct Breakage
    {
        // Indices start at 0, so -1 matches no element and nothing is broken.
        int duplicateAttributeOf = -1; // the element (in document order) that repeats an attribute
    };

    // A well-formed text of the element that parses back to an equivalent element.
    void rewrite (const juce::XmlElement& element, juce::Random& random, juce::String& out, Breakage& breakage,
                  int& elementIndex)
    {
        // Taken before the children are visited, so a parent is numbered ahead of them.
        // findAttributedElements must count in the same order, or the wrong element would get the
        // repeated attribute.
        const auto index = elementIndex++;
        out << "<" << element.getTagName();

        std::vector<int> order;

        for (int i = 0; i < element.getNumAttributes(); ++i)
            order.push_back (i);

        // Shuffles from the back: each place i - 1 is swapped with one drawn from 0 to i - 1, so
        // every order is possible.
        for (size_t i = order.size(); i > 1; --i)
            std::swap (order[i - 1], order[(size_t) random.nextInt ((int) i)]);

        // Added after the shuffle, so the repeat comes last. With the order 2, 0, 1 the element is
        // written with 2, 0, 1, 2.
        if (index == breakage.duplicateAttributeOf && ! order.empty())
            order.push_back (order.front());

        for (const auto i : order)
        {
            const juce::juce_wchar quote = random.nextBool() ? '"' : '\'';
            // The space before the name is required, the two around the equals sign are optional.
            out << someSpace (random, false) << element.getAttributeName (i) << someSpace (random, true) << "="
                << someSpace (random, true) << quote << escape (element.getAttributeValue (i), quote) << quote;
        }

        // An element without children may be written in either form, which mean the same to a
        // reader.
        if (element.getNumChildElements() == 0 && random.nextBool())
        {
            out << someSpace (random, true) << "/>";
            return;
        }

        out << someSpace (random, true) << ">";

        for (const auto* child : element.getChildIterator())
        {
            out << someMisc (random);
            rewrite (*child, random, out, breakage, elementIndex);
        }

        // White space is allowed after the name in an end tag, but not before it.
        out << someMisc (random) << "</" << element.getTagName() << someSpace (random, true) << ">";
    }

    struct Rewritten
    {
        juce::String text;
        // Marks where a cut stops doing damage: past this point the document is already complete.
        int rootEnd = 0; // characters up to the end of the root's end tag
    };

    Rewritten rewriteDocument (const juce::XmlElement& root, juce::Random& random, Breakage breakage = {})
    {
        Rewritten result;

        // The declaration is only allowed at the very start, so it is written before any comment
        // or white space.
        if (random.nextBool())
            result.text << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

        result.text << someMisc (random);
        int elementIndex = 0;
        rewrite (root, random, result.text, breakage, elementIndex);
        // Measured before the trailing comments and white space are added, so they do not count.
        result.rootEnd = result.text.length();
        result.text << someMisc (random);
        return result;
    }

    // Document-order indices of the elements that carry at least one attribute.
    void findAttributedElements (const juce::XmlElement& element, int& index, std::vector<int>& found)
    {
        if (element.getNumAttributes() > 0)
            found.push_back (index);

        // Counts every element, with attributes or not, and does so before the children, as
        // rewrite does.
        ++index;

        for (const auto* child : element.getChildIterator())
            findAttributedElements (*child, index, found);
    }

    // The text with one end tag, chosen at random, taken out. Every "</" in a rewrite starts one.
    juce::String withoutAnEndTag (const juce::String& text, juce::Random& random)
    {
        std::vector<int> starts;

        // Escaped values hold no raw angle bracket, so a match cannot lie inside an attribute.
        // Searching on from at + 1 keeps the same tag from being found again.
        for (auto at = text.indexOf ("</"); at >= 0; at = text.indexOf (at + 1, "</"))
            starts.push_back (at);

        // Reached only if the root closes itself, which needs a root without children.
        if (starts.empty())
            return text.dropLastCharacters (1);

        const auto start = starts[(size_t) random.nextInt ((int) starts.size())];
        // Takes out everything from the tag's start through its closing bracket. In <a><b></b></a>
        // the first end tag starts at 6 and its bracket is at 9, so characters 0 to 5 and those
        // from 10 on remain: <a><b></a>.
        return text.substring (0, start) + text.substring (text.indexOfChar (start, '>') + 1);
    }

    // The first four change the text itself. The last two concern the binary header in front of
    // it, so the test applies them after wrapping.
    enum class Mutation
    {
        rewrite,
        truncate,
        dropEndTag,
        duplicateAttribute,
        flipMagic,
        nonPositiveLength
    };

    // A mutation of the document whose outcome is known: only Mutation::rewrite may be read.
    juce::String mutateKnown (const juce::XmlElement& root, Mutation mutation, juce::Random& random)
    {
        switch (mutation)
        {
        case Mutation::truncate:
        {
            const auto rewritten = rewriteDocument (root, random);
            // The cut lies between 0 and rootEnd - 1, so at least the final bracket of the root is
            // missing. Trailing comments never decide the outcome.
            return rewritten.text.substring (0, random.nextInt (rewritten.rootEnd));
        }

        case Mutation::dropEndTag: return withoutAnEndTag (rewriteDocument (root, random).text, random);

        case Mutation::duplicateAttribute:
        {
            // Only an element that carries an attribute can repeat one.
            std::vector<int> attributed;
            int index = 0;
            findAttributedElements (root, index, attributed);

            Breakage breakage;
            // Precondition: the document has at least one element with an attribute, otherwise
            // there is nothing to draw from.
            breakage.duplicateAttributeOf = attributed[(size_t) random.nextInt ((int) attributed.size())];
            return rewriteDocument (root, random, breakage).text;
        }

        case Mutation::rewrite:
        case Mutation::flipMagic:
        case Mutation::nonPositiveLength:
        // The header mutations start from a well-formed text, so the damaged header is the only
        // reason to refuse the state.
        default: return rewriteDocument (root, random).text;
        }
    }

    // Documents compared as a reader sees them: the order of attributes carries no meaning.
    bool sameDocument (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
    {
        const auto xa = kavrel::SafeXml::parseBinary (a.getData(), (int) a.getSize());
        const auto xb = kavrel::SafeXml::parseBinary (b.getData(), (int) b.getSize());
        // Two unreadable blocks do not count as equal, so a failed save cannot pass for a match.
        // The true makes the comparison ignore the order of attributes.
        return xa != nullptr && xb != nullptr && xa->isEquivalentTo (xb.get(), true);
    }

    // Used only to show a saved state in a failure message.
    juce::String textOf (const juce::MemoryBlock& block)
    {
        if (const auto xml = kavrel::SafeXml::parseBinary (block.getData(), (int) block.getSize()))
            return xml->toString (juce::XmlElement::TextFormat().singleLine());

        return "(unreadable)";
    }
}

TEST (BadInput, MutatedStatesNeverCrashAndWhatIsReadStaysSane)
{
    ScratchFolder folder;
    KavrelModAudioProcessor p (folder.presetFile());

    p.selectFactoryPreset (2);
    p.toggleAB();
    p.selectFactoryPreset (4);
    // The name holds characters that XML must escape, so the base state contains entities for the
    // mutations to hit.
    p.markUserPreset ("Fuzz <&> \"base\"");
    const auto base = saveState (p);

    p.toggleAB();
    // The second document form: the parameter tree alone, without the surrounding state. It is
    // taken after another toggle, so the base has to be restored afterwards.
    const auto bareParams = wrapXml (p.parameters.copyState().toXmlString());
    restoreState (p, base);
    // The reference is saved after a restore, as in the rounds. A refused blob must then leave
    // exactly these bytes.
    const auto baseAsSaved = saveState (p);

    juce::Random random (0x4b41564c);
    int changed = 0;

    for (int round = 0; round < 10000; ++round)
    {
        // Rounds 3, 7, 11 and so on use the bare form, the other three quarters the full state.
        const auto blob = mutate (round % 4 == 3 ? bareParams : base, random);
        // Starts each round from the same state, so nothing read in an earlier round can carry
        // over.
        restoreState (p, base);

        p.setStateInformation (blob.getData(), (int) blob.getSize());

        // A blob that was read but led to the same state as the base is not counted, so the count
        // is a lower bound.
        if (saveState (p) != baseAsSaved)
            ++changed;

        expectParametersSane (p, "after restore", round);
        ASSERT_TRUE (juce::isPositiveAndBelow (p.abCompare.getActiveSlot(), 2)) << "round " << round;
        ASSERT_GE (p.getCurrentFactoryProgram(), 0) << "round " << round;

        // Whatever was read saves, restores and saves again to the same bytes.
        const auto saved = saveState (p);
        restoreState (p, saved);
        ASSERT_TRUE (saveState (p) == saved) << "round " << round << ": a restored state does not survive its own save";

        // The checks above saw only the active slot. Toggling brings in the values of the other
        // one, which may also come from the blob.
        p.toggleAB();
        expectParametersSane (p, "after toggling into the restored slot", round);
    }

    // Guards the mutations themselves: many must still be read, or the test proves little. (A
    // strict XML reader refuses most random byte edits: about one in thirteen of these is read.)
    EXPECT_GT (changed, 500) << "the mutated inputs hardly reached the restore";
}

TEST (BadInput, StateMutationsWithAKnownOutcomeAreReadOrRefusedAsTheyMustBe)
{
    ScratchFolder folder;
    KavrelModAudioProcessor p (folder.presetFile());

    p.selectFactoryPreset (3);
    p.toggleAB();
    p.selectFactoryPreset (4);
    p.markUserPreset ("Known <&> 'outcome' \"x\"");
    const auto base = saveState (p);
    const auto baseXml = kavrel::SafeXml::parseBinary (base.getData(), (int) base.getSize());
    ASSERT_NE (baseXml, nullptr);

    // What the original bare parameter form restores to, from the base state.
    p.toggleAB();
    const auto bareXml = kavrel::SafeXml::parse (p.parameters.copyState().toXmlString());
    ASSERT_NE (bareXml, nullptr);
    // The bare form is restored on top of the base, just as the rounds do it, so whatever it does
    // not carry has the same value in both.
    restoreState (p, base);
    restoreState (p, wrapXml (bareXml->toString()));
    const auto bareAsSaved = saveState (p);

    restoreState (p, base);
    const auto baseAsSaved = saveState (p);

    // The two arrays share their index: kind picks the mutation here and its description in names.
    const Mutation mutations[] { Mutation::rewrite,    Mutation::truncate,
                                 Mutation::dropEndTag, Mutation::duplicateAttribute,
                                 Mutation::flipMagic,  Mutation::nonPositiveLength };
    const char* const names[] { "a well-formed rewrite", "a truncation",         "a missing end tag",
                                "a repeated attribute",  "a flipped magic byte", "a length of zero or less" };

    juce::Random random (0x4b4e4f57);

    for (int round = 0; round < 3000; ++round)
    {
        const auto kind = random.nextInt ((int) std::size (mutations));
        const auto mutation = mutations[kind];
        // Every third round uses the bare form, which has its own expected result.
        const auto bare = round % 3 == 2;
        const auto text = mutateKnown (bare ? *bareXml : *baseXml, mutation, random);
        auto blob = wrapXml (text);

        if (mutation == Mutation::flipMagic)
            static_cast<char*> (blob.getData())[random.nextInt (4)] ^= (char) (1 << random.nextInt (8));

        if (mutation == Mutation::nonPositiveLength)
        {
            // Gives 0 or a value from -1 down to -1073741824, as the draw ends at 1073741823.
            const auto length = random.nextBool() ? 0 : -1 - random.nextInt (1 << 30);
            // The length sits right after the four bytes of the magic number.
            std::memcpy (static_cast<char*> (blob.getData()) + 4, &length, 4);
        }

        restoreState (p, base);
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        const auto saved = saveState (p);

        // A rewrite is compared as a document. A refusal is held to a stricter rule: the saved
        // bytes must be identical, so not even a part of the input may have been applied.
        if (mutation == Mutation::rewrite)
            ASSERT_TRUE (sameDocument (saved, bare ? bareAsSaved : baseAsSaved))
                << "round " << round << ": " << names[kind] << " was not read like the original:\n"
                << text << "\ngave\n"
                << textOf (saved);
        else
            ASSERT_TRUE (saved == baseAsSaved) << "round " << round << ": " << names[kind] << " was not refused:\n"
                                               << text;
    }
}

namespace
{
    // Three presets saved into file: "Wide" (factory preset 1), middleName (3) and "Trem" (4).
    void seedPresets (KavrelModAudioProcessor& p, const juce::File& file, const juce::String& middleName)
    {
        // This store lives only as long as the function; the tests then open their own on the same
        // file. A save takes the current parameters, so each factory preset is selected just
        // before it.
        UserPresetStore seed (p.parameters, file);
        p.selectFactoryPreset (1);
        seed.savePreset ("Wide");
        p.selectFactoryPreset (3);
        seed.savePreset (middleName);
        p.selectFactoryPreset (4);
        seed.savePreset ("Trem");
    }
} // namespace

TEST (BadInput, MutatedPresetFilesNeverCrashAndNothingListedIsLost)
{
    ScratchFolder folder;
    KavrelModAudioProcessor p (folder.presetFile());
    const auto file = folder.presetFile();

    seedPresets (p, file, "Phase & <co>");

    juce::MemoryBlock base;
    ASSERT_TRUE (file.loadFileAsData (base));

    juce::Random random (0x55505354);
    int usable = 0;

    for (int round = 0; round < 1000; ++round)
    {
        const auto contents = mutate (base, random);
        ASSERT_TRUE (file.replaceWithData (contents.getData(), contents.getSize()));
        const auto backup = file.getSiblingFile ("UserPresets.xml.bak");
        // Removed in every round, so a backup found later was written for this round's contents.
        backup.deleteFile();

        UserPresetStore store (p.parameters, file);
        const auto listed = store.getPresetNames();

        // The backup is the sign that the store found the file unusable. It must then hold the
        // exact bytes, and no preset may be listed.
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
            // Being listed is not enough: applying the preset is what brings its altered values
            // into the parameters.
            store.applyPreset (name);
            expectParametersSane (p, "after applying a mutated preset", round);
        }

        // Saving must work after any input, also when the store started with an empty list.
        ASSERT_TRUE (store.savePreset ("After " + juce::String (round))) << "round " << round;

        const auto written = kavrel::SafeXml::parse (file.loadFileAsString());
        ASSERT_NE (written, nullptr) << "round " << round << ": the store wrote a file it cannot read";
        // A new store has to take the names from the disk, not from the memory of the one that
        // wrote them.
        UserPresetStore reread (p.parameters, file);
        auto expected = listed;
        // Should the name be listed already, saving it again is expected to leave one entry, at
        // the end of the list.
        expected.removeString ("After " + juce::String (round));
        expected.add ("After " + juce::String (round));
        ASSERT_EQ (reread.getPresetNames(), expected) << "round " << round << ": presets were lost";
    }

    // Without enough usable files, most rounds would only test the refusal.
    EXPECT_GT (usable, 100) << "the mutated files hardly reached the store";
}

TEST (BadInput, PresetFileMutationsWithAKnownOutcomeAreReadOrRefusedAsTheyMustBe)
{
    ScratchFolder folder;
    KavrelModAudioProcessor p (folder.presetFile());
    const auto file = folder.presetFile();

    // The middle name contains all five characters that XML has entities for, including both kinds
    // of quote.
    seedPresets (p, file, "Phase & <co> 'q' \"dq\"");

    const auto original = kavrel::SafeXml::parse (file.loadFileAsString());
    ASSERT_NE (original, nullptr);
    // In the order in which seedPresets saves them, which the comparison below includes.
    const juce::StringArray names { "Wide", "Phase & <co> 'q' \"dq\"", "Trem" };
    // A preset file is plain text without a binary header, so the two header mutations do not
    // apply.
    const Mutation mutations[] { Mutation::rewrite, Mutation::truncate, Mutation::dropEndTag,
                                 Mutation::duplicateAttribute };
    const char* const kinds[] { "a well-formed rewrite", "a truncation", "a missing end tag", "a repeated attribute" };
    const auto backup = file.getSiblingFile ("UserPresets.xml.bak");

    juce::Random random (0x50524b4e);

    for (int round = 0; round < 400; ++round)
    {
        const auto kind = random.nextInt ((int) std::size (mutations));
        const auto text = mutateKnown (*original, mutations[kind], random);
        // The null line ending keeps the text's own line breaks, which may be mixed. The backup is
        // later compared with this exact text.
        ASSERT_TRUE (file.replaceWithText (text, false, false, nullptr));
        backup.deleteFile();

        UserPresetStore store (p.parameters, file);

        if (mutations[kind] == Mutation::rewrite)
        {
            ASSERT_EQ (store.getPresetNames(), names)
                << "round " << round << ": " << kinds[kind] << " was not read like the original:\n"
                << text;
            ASSERT_FALSE (backup.exists()) << "round " << round << ": a usable file was backed up";

            // Each preset still holds the settings of the factory preset it was saved from.
            const int factoryIndex[] { 1, 3, 4 };

            for (int i = 0; i < names.size(); ++i)
            {
                ASSERT_TRUE (store.applyPreset (names[i])) << "round " << round;
                // The factory presets are matched by position: names[1] was saved from factory
                // preset 3, for example. This catches a reader that keeps the names but mixes up
                // their settings.
                expectSettings (p,
                                { (float) (int) getFactoryPresets()[(size_t) factoryIndex[i]].type,
                                  getFactoryPresets()[(size_t) factoryIndex[i]].rate,
                                  getFactoryPresets()[(size_t) factoryIndex[i]].depth,
                                  getFactoryPresets()[(size_t) factoryIndex[i]].mix },
                                names[i].toRawUTF8());
            }
        }
        else
        {
            // A broken file is refused as a whole: presets that stand complete before the damage
            // are not listed either.
            ASSERT_TRUE (store.getPresetNames().isEmpty())
                << "round " << round << ": " << kinds[kind] << " was not refused:\n"
                << text;
            ASSERT_EQ (backup.loadFileAsString(), text) << "round " << round << ": the unusable file was not backed up";
        }
    }
}
