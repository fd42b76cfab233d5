#pragma once

#include <juce_core/juce_core.h>

// Reading XML and values that come from outside: a host's saved state, a preset file that
// another program or a person may have edited.
namespace kavrel::SafeXml
{
    // Deepest element nesting accepted. Our own documents nest four levels; the limit leaves
    // room for future additions while keeping JUCE's recursive parser far from the end of a
    // host thread's stack (a few hundred kilobytes on some hosts).
    inline constexpr int maximumDepth = 64;

    // Most attributes one element may carry. Ours carry at most two; the limit only bounds the
    // work of reading an element (the parameter tree looks attributes up one by one), so a file
    // edited by hand or written by a later version stays far inside it.
    inline constexpr int maximumAttributes = 1024;

    // Checks a text before JUCE's parser sees it: comments, processing instructions and the XML
    // declaration around one root element; elements with matching end tags and at most
    // maximumAttributes distinct attributes with quoted values that hold no '<'; text, comments,
    // CDATA and processing instructions inside.
    // Refused: text that is not well-formed in these respects, a DOCTYPE (its entities could
    // expand without bound) and nesting deeper than maximumDepth (the parser recurses per level).
    // Returns the nesting depth, or -1 when refused. [any thread]
    int checkDocument (const char* utf8Text, size_t numBytes);

    // nullptr when checkDocument refuses the text or JUCE cannot parse it. Processing
    // instructions after the root's start are taken out before parsing: JUCE ignores them, but
    // its 7.0.5 parser loops forever on one that text follows ("<a><?x?>t</a>"). [any thread]
    std::unique_ptr<juce::XmlElement> parse (const juce::String& text);

    // The binary XML wrapper of AudioProcessor::copyXmlToBinary, read like getXmlFromBinary
    // (more than 8 bytes, the magic number, a length field above 0 read as signed 32 bits,
    // parsed up to the smaller of that length and the bytes present) but with the depth limit.
    std::unique_ptr<juce::XmlElement> parseBinary (const void* data, int sizeInBytes);

    // A stored number as a float; fallback when it is not finite ("nan", "inf", or too large
    // for a float), so such values never reach a parameter. Text that is not a number reads
    // as 0, as juce::var reads it.
    float toFiniteFloat (const juce::var& value, float fallback);
}
