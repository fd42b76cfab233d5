#pragma once

#include <juce_core/juce_core.h>

// The colours the editor's parts share, as ARGB values (a juce::Colour is made where it is used:
// these are constants, free of any start-up order between files).
namespace kavrel::palette
{
    constexpr juce::uint32 surface = 0xFF0C0F16;   // the window behind the panels
    constexpr juce::uint32 panel = 0xFF161B26;     // panel bodies, the meter's background
    constexpr juce::uint32 outline = 0xFF3A3F49;   // control outlines, the meter's scale lines
    constexpr juce::uint32 divider = 0xFF2F3742;   // the preset panel's lines and outlines
    constexpr juce::uint32 greyText = 0xFF7F8A9C;  // captions, secondary text
    constexpr juce::uint32 lightText = 0xFF9AA6B8; // the MOD knobs' accent, an unknown type's colour
    constexpr juce::uint32 modAccent = 0xFF4A90E2; // the MOD section, Chorus
    constexpr juce::uint32 proAccent = 0xFF4FBF6B; // the PRO section
    constexpr juce::uint32 alert = 0xFFE0565F;     // errors, the meter's top
    constexpr juce::uint32 action = 0xFF5AA0FF;    // the buttons that lead to the product page
} // namespace kavrel::palette
