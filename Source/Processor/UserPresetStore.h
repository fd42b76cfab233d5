#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <vector>

// The user's own presets, shared by every instance and project through one file per user,
// UserPresets.xml in the per-user data folder. The file's contents are kept in memory; every
// save and remove first takes in what is on disk (another instance may have changed it), then
// writes the whole list back through a temporary file that replaces the old one in one rename
// (through a symbolic link to the file it names). Reading, merging and writing happen under a
// lock on the folder that every process takes, so two hosts saving at once both keep their
// presets.
// The file is never replaced by a list that lost presets: a file that cannot be read (no
// permission, held open, not a regular file, larger than SafeXml::presetFileLimits) is left as it
// is, and so is a file that is no preset list when its backup copy cannot be written; saves and
// removals then fail and keep their changes in memory for the next write that succeeds.
// [message thread]
class UserPresetStore
{
public:
    // presetFile: where the list lives; the default is the per-user file.
    explicit UserPresetStore (juce::AudioProcessorValueTreeState& parameters,
                              juce::File presetFile = getDefaultPresetFile());

    // <per-user data folder>/UserPresets.xml
    static juce::File getDefaultPresetFile();

    juce::File getPresetFile() const { return file; }

    // The file with ".bak" appended, in the same folder: a copy of a file that was no preset
    // list, written before the file is replaced.
    juce::File getBackupFile() const;

    // The "name" of every "Preset", in list order (the most recently saved last).
    juce::StringArray getPresetNames() const;

    // The name without the Unicode white space (U+3000 and the other White_Space characters)
    // at either end.
    static juce::String trimName (const juce::String& name);

    // The first character of name that a preset file cannot carry, or 0 when there is none:
    // control characters (tabs and line breaks included: other readers would get them back as
    // blanks, if at all), and what XML 1.0 has no place for (U+FFFE, U+FFFF, surrogates).
    static juce::juce_wchar findUnstorableCharacter (const juce::String& name);

    // Stores the current settings under the trimmed name (trimName), replacing and moving to the
    // end any preset of that exact name, then writes the file. False when the trimmed name is empty
    // or holds an unstorable character (nothing changes), or when the write failed or the folder's lock
    // was not free within lockTimeoutMilliseconds (the list in memory keeps the change and the
    // next successful write stores it).
    bool savePreset (const juce::String& name);

    // Removes every preset of exactly this name (not trimmed) and writes the file. False when
    // none matched or the write failed.
    bool removePreset (const juce::String& name);

    // Sets the parameters from the named preset in one "Preset" undo transaction; a parameter
    // the preset lacks goes to its default. False when there is no such preset or it holds no
    // "PARAMS". The preset marker is left to the caller.
    bool applyPreset (const juce::String& name);

    // Longest wait for another process's save or remove to finish.
    static constexpr int lockTimeoutMilliseconds = 3000;

private:
    // An operation not yet known to be on disk, replayed onto the file's list when merging.
    struct PendingChange
    {
        juce::String name;
        juce::ValueTree preset; // invalid: a removal of name
    };

    enum class FileContents
    {
        missing,
        unreadable,
        unusable,
        usable
    };

    // unusable: bytes holds what was read.
    FileContents readFile (juce::ValueTree& result, juce::MemoryBlock& bytes) const;
    bool backUpUnusableFile (const juce::MemoryBlock& bytes) const;
    void loadFromDisk();
    // The list to write: the file's, with the changes not yet on disk played onto it. Nothing
    // when the file must be left as it is.
    std::optional<juce::ValueTree> mergeWithDisk() const;
    bool commit (juce::ValueTree merged, PendingChange change);

    // Applies the change in memory only, to be written with the next successful write; false.
    bool keepUnwritten (PendingChange change);
    bool writeToDisk (const juce::ValueTree& list) const;

    static void applyChange (juce::ValueTree& list, const PendingChange& change);

    juce::AudioProcessorValueTreeState& parameters;
    juce::File file;
    juce::ValueTree presets;
    std::vector<PendingChange> pending;

    JUCE_DECLARE_NON_COPYABLE (UserPresetStore)
};
