/*
 * Keeps named snapshots of the parameter tree in memory and in one XML file, and plays a snapshot
 * back onto the parameters. Saving and removing take the same path: lock the folder, read the file
 * afresh, replay the changes that never reached it, add the new one and replace the file. When a
 * step on that path fails, the change still goes into both the list in memory and the pending
 * queue, so the two must be updated together. Applying a preset works from memory alone, with no
 * lock and no disk access.
 */
#include "UserPresetStore.h"

#include "Common/ParameterValue.h"
#include "Common/Platform.h"
#include "Common/PlatformFiles.h"
#include "Common/SafeXml.h"
#include "Common/StoredIds.h"

#include <algorithm>
#include <iterator>

namespace
{
    using namespace kavrel::stored;

    // These become the element and attribute names in the XML. With another list type, readFile
    // would class the files already written as unusable.
    const juce::Identifier listType { "UserPresets" };
    const juce::Identifier presetType { "Preset" };
    const juce::Identifier nameProperty { "name" };

    // Unicode's White_Space characters.
    bool isWhiteSpace (juce::juce_wchar c)
    {
        constexpr juce::juce_wchar singles[] { 0x20, 0x85, 0xa0, 0x1680, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000 };

        if ((c >= 0x09 && c <= 0x0d) || (c >= 0x2000 && c <= 0x200a))
            return true;

        return std::find (std::begin (singles), std::end (singles), c) != std::end (singles);
    }
    void removeAllNamed (juce::ValueTree& list, const juce::String& name)
    {
        // Runs from the last child down, because removing child i shifts only the children after
        // it, and those have been visited. With three children i takes the values 2, 1, 0.
        for (auto i = list.getNumChildren(); --i >= 0;)
        {
            const auto child = list.getChild (i);

            // The comparison is exact and case-sensitive, and children of another type stay in the
            // list untouched.
            if (child.hasType (presetType) && child.getProperty (nameProperty).toString() == name)
                list.removeChild (i, nullptr);
        }
    }

    bool containsNamed (const juce::ValueTree& list, const juce::String& name)
    {
        for (const auto& child : list)
            if (child.hasType (presetType) && child.getProperty (nameProperty).toString() == name)
                return true;

        return false;
    }
}

// presets starts as an empty list of the right type, so a missing, unreadable or unusable file
// still leaves a list that can be saved into. This first read takes no folder lock.
UserPresetStore::UserPresetStore (juce::AudioProcessorValueTreeState& parametersToUse, juce::File presetFile)
    : parameters (parametersToUse), file (std::move (presetFile)), presets (listType)
{
    loadFromDisk();
}

juce::File UserPresetStore::getDefaultPresetFile()
{
    return kavrel::platform::getUserDataFolder().getChildFile ("UserPresets.xml");
}

juce::File UserPresetStore::getBackupFile() const { return file.getSiblingFile (file.getFileName() + ".bak"); }

juce::StringArray UserPresetStore::getPresetNames() const
{
    juce::StringArray names;

    for (const auto& child : presets)
        if (child.hasType (presetType))
            names.add (child.getProperty (nameProperty).toString());

    return names;
}

juce::String UserPresetStore::trimName (const juce::String& name)
{
    auto start = name.getCharPointer();

    while (! start.isEmpty() && isWhiteSpace (*start))
        ++start;

    auto end = start.findTerminatingNull();

    // end is one past the last character kept, and moves back only over white space. A name of
    // nothing but white space has start at the terminator already, so the loop never runs and the
    // result is empty.
    while (end != start)
    {
        auto previous = end;

        if (! isWhiteSpace (*--previous))
            break;

        end = previous;
    }

    return { start, end };
}

juce::juce_wchar UserPresetStore::findUnstorableCharacter (const juce::String& name)
{
    // The loop stops at the terminator, so c is never 0 and the 0 returned at the end cannot be
    // mistaken for a character found.
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        const auto isControl = c < 0x20 || c == 0x7f;
        const auto isOutsideXml = (c >= 0xd800 && c <= 0xdfff) || c == 0xfffe || c == 0xffff || c > 0x10ffff;

        if (isControl || isOutsideXml)
            return c;
    }

    return 0;
}

bool UserPresetStore::savePreset (const juce::String& name)
{
    const auto trimmed = trimName (name);

    if (trimmed.isEmpty() || findUnstorableCharacter (trimmed) != 0)
        return false;

    // Neither the preset marker nor the editor's flags belong in a preset.
    auto settings = parameters.copyState();
    // copyState returns a separate copy, so this leaves the live tree alone. Only the root's own
    // properties go; the children that hold the parameter values keep theirs.
    settings.removeAllProperties (nullptr);

    juce::ValueTree preset { presetType };
    preset.setProperty (nameProperty, trimmed, nullptr);
    preset.appendChild (settings, nullptr);

    // Held until the function returns, past commit, so that no other holder of this lock can write
    // between the read in mergeWithDisk and the replacement in writeToDisk.
    const kavrel::platform::ScopedFolderLock lock (file.getParentDirectory(), lockTimeoutMilliseconds);

    if (! lock.isHeld())
        return keepUnwritten ({ trimmed, preset });

    if (auto merged = mergeWithDisk())
        return commit (std::move (*merged), { trimmed, preset });

    return keepUnwritten ({ trimmed, preset });
}

bool UserPresetStore::removePreset (const juce::String& name)
{
    // Taken before the merge because the failure paths below have only the list in memory to go
    // by: a name not listed there is not queued as a removal.
    const auto wasListed = containsNamed (presets, name);
    const kavrel::platform::ScopedFolderLock lock (file.getParentDirectory(), lockTimeoutMilliseconds);

    if (! lock.isHeld())
        return wasListed ? keepUnwritten ({ name, {} }) : false;

    auto merged = mergeWithDisk();

    if (! merged)
        return wasListed ? keepUnwritten ({ name, {} }) : false;

    // The name is neither in memory nor in the merged list, so nothing needs writing, but presets
    // other instances have added are taken over. A name listed here that has already gone from the
    // file still goes through commit.
    if (! wasListed && ! containsNamed (*merged, name))
    {
        presets = *merged;
        return false;
    }

    return commit (std::move (*merged), { name, {} });
}

bool UserPresetStore::applyPreset (const juce::String& name)
{
    juce::ValueTree preset;

    for (const auto& child : presets)
    {
        if (child.hasType (presetType) && child.getProperty (nameProperty).toString() == name)
        {
            preset = child;
            break;
        }
    }

    // When no name matched, preset is an invalid tree and so is any child asked of it. The one
    // check below therefore covers both an unknown name and a preset without settings.
    const auto stored = preset.getChildWithName (parameters.state.getType());

    if (! stored.isValid())
        return false;

    auto* undoManager = parameters.undoManager;

    // Without a new transaction the changes below would join whichever one was last open, and one
    // undo would take back both.
    if (undoManager != nullptr)
        undoManager->beginNewTransaction ("Preset");

    for (auto* p : parameters.processor.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);

        if (parameter == nullptr)
            continue;

        // A preset written before this parameter existed, or holding no usable number for it,
        // gives the parameter its default.
        const auto id = parameter->getParameterID();
        kavrel::ParameterValue::applyStored (*parameter, stored.getChildWithProperty (idProperty, id),
                                             kavrel::ParameterValue::defaultOf (*parameter),
                                             parameters.state.getChildWithProperty (idProperty, id), undoManager);
    }

    return true;
}

//==============================================================================
UserPresetStore::FileContents UserPresetStore::readFile (juce::ValueTree& result, juce::MemoryBlock& bytes) const
{
    auto contents = kavrel::SafeXml::readFile (file, kavrel::SafeXml::presetFileLimits);

    switch (contents.status)
    {
    case kavrel::SafeXml::FileContents::Status::missing: return FileContents::missing;
    case kavrel::SafeXml::FileContents::Status::unreadable: return FileContents::unreadable;
    case kavrel::SafeXml::FileContents::Status::refused: break;

    case kavrel::SafeXml::FileContents::Status::parsed:
        if (auto tree = juce::ValueTree::fromXml (*contents.xml); tree.isValid() && tree.hasType (listType))
        {
            result = tree;
            return FileContents::usable;
        }

        break;
    }

    // Reached by refused content and by XML that parsed but is not a preset list. The bytes are
    // handed over so that the backup holds exactly what was read, without a second read.
    bytes = std::move (contents.bytes);
    return FileContents::unusable;
}

bool UserPresetStore::backUpUnusableFile (const juce::MemoryBlock& bytes) const
{
    return kavrel::platform::replaceFileContents (getBackupFile(), bytes.getData(), bytes.getSize()).wasOk();
}

void UserPresetStore::loadFromDisk()
{
    juce::ValueTree loaded;
    juce::MemoryBlock bytes;

    switch (readFile (loaded, bytes))
    {
    case FileContents::usable: presets = loaded; break;
    // A copy as early as possible; the next write makes sure it is there before replacing the file.
    case FileContents::unusable: (void) backUpUnusableFile (bytes); break;
    case FileContents::unreadable:
    case FileContents::missing: break;
    }

    if (! presets.isValid() || ! presets.hasType (listType))
        presets = juce::ValueTree (listType);
}

std::optional<juce::ValueTree> UserPresetStore::mergeWithDisk() const
{
    juce::ValueTree onDisk;
    juce::MemoryBlock bytes;

    switch (readFile (onDisk, bytes))
    {
    case FileContents::usable: break;

    case FileContents::missing: onDisk = juce::ValueTree (listType); break;

    case FileContents::unreadable:
        // It may hold presets we cannot see (no permission, held open by another program).
        return std::nullopt;

    case FileContents::unusable:
        // Nothing on disk to take in; keep what we know, once a copy of what the coming write
        // will replace is safely beside it.
        if (! backUpUnusableFile (bytes))
            return std::nullopt;

        // presets already contains every pending change, as commit and keepUnwritten apply each to
        // it, so nothing is replayed here. ValueTree handles share their data, hence the copy:
        // presets stays as it is until commit.
        return presets.createCopy();
    }

    // The file is the list as every instance last wrote it; our own changes that never reached
    // it are played onto it again, in the order they were made.
    for (const auto& change : pending)
        applyChange (onDisk, change);

    return onDisk;
}

bool UserPresetStore::commit (juce::ValueTree merged, PendingChange change)
{
    // The change is applied before it is moved into the queue. Both the queue and presets are
    // updated ahead of the write, so a failed write needs no undoing. A successful one may clear
    // the whole queue, since the list written contains all of it.
    applyChange (merged, change);
    pending.push_back (std::move (change));
    presets = merged;

    if (! writeToDisk (presets))
        return false;

    pending.clear();
    return true;
}

bool UserPresetStore::keepUnwritten (PendingChange change)
{
    applyChange (presets, change);
    pending.push_back (std::move (change));
    return false;
}

void UserPresetStore::applyChange (juce::ValueTree& list, const PendingChange& change)
{
    // Removing first makes a save both a replacement and a move to the end: saving A into A, B
    // gives B, A. It also makes replaying harmless, as applying the same change twice running
    // gives the same list.
    removeAllNamed (list, change.name);

    // A tree node can have only one parent, and a pending preset may be played onto a fresh list
    // at each merge, so each list gets its own copy.
    if (change.preset.isValid())
        list.appendChild (change.preset.createCopy(), nullptr);
}

bool UserPresetStore::writeToDisk (const juce::ValueTree& list) const
{
    if (! kavrel::platform::createFolder (file.getParentDirectory()).wasOk())
        return false;

    const auto xml = list.createXml();

    if (xml == nullptr)
        return false;

    // Serialised into memory first, so that the bytes checked below are the very bytes written.
    juce::MemoryOutputStream text;
    xml->writeTo (text);

    // A list this store could not read back is never written.
    if (kavrel::SafeXml::parse (static_cast<const char*> (text.getData()), text.getDataSize(),
                                kavrel::SafeXml::presetFileLimits)
        == nullptr)
        return false;

    // One rename replaces the file, so a crash or a full disk leaves the previous file whole.
    return kavrel::platform::replaceFileContents (file, text.getData(), text.getDataSize()).wasOk();
}
