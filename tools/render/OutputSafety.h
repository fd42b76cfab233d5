#pragma once

#include <juce_core/juce_core.h>

namespace kavrel::render
{
    // True when both names reach the same file on disk: the same path in any spelling, through a
    // symbolic link, or a hard link. False when either does not exist.
    bool isSameFile (const juce::File& a, const juce::File& b);

    // Moves the finished `temporary` file to `target` in one rename. With `replace` false the
    // move fails (and `temporary` stays) when `target` exists, even if it appeared while rendering.
    juce::Result moveIntoPlace (const juce::File& temporary, const juce::File& target, bool replace);
} // namespace kavrel::render
