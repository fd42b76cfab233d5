#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's "HOW TO" button: a text button of its own class, so the help link can be told
// apart from the other header buttons.
class KavrelHelpButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;
};
