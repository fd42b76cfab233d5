#pragma once

#include <juce_core/juce_core.h>

// The answer of an update check, copied by value. An empty UpdateInfo means "nothing to announce".
struct UpdateInfo
{
    bool available = false; // a newer version than ours is published
    juce::String version;   // that version, as the manifest writes it
    juce::String url;       // the page the notice's Update button opens
    juce::String notes;     // the change log

    bool operator== (const UpdateInfo& other) const
    {
        return available == other.available && version == other.version && url == other.url && notes == other.notes;
    }

    bool operator!= (const UpdateInfo& other) const { return ! operator== (other); }
};
