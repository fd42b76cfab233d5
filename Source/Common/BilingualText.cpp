/*
 * Turns constant UTF-8 pairs into strings, picking one language or joining both. Each piece passes
 * through utf8(), so a null half adds nothing while the separators stay.
 */
#include "BilingualText.h"

juce::String kavrel::utf8 (const char* text)
{
    return text != nullptr ? juce::String (juce::CharPointer_UTF8 (text)) : juce::String();
}

juce::String pickText (const BilingualText& text, bool english) { return kavrel::utf8 (english ? text.en : text.ja); }

juce::String bothTexts (const BilingualText& text)
{
    return kavrel::utf8 (text.en) + kavrel::utf8 ("（") + kavrel::utf8 (text.ja) + kavrel::utf8 ("）");
}

juce::String slashText (const BilingualText& text)
{
    return kavrel::utf8 (text.en) + kavrel::utf8 ("／") + kavrel::utf8 (text.ja);
}
