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

    // Checks a text against the plain XML we write ourselves before JUCE's parser sees it:
    // an optional declaration and comments, then one root element; elements with matching end
    // tags and at most 32 distinct attributes with quoted values that hold no '<'; text,
    // comments and CDATA inside.
    // Refused as well: a DOCTYPE (its entities could expand without bound), a processing
    // instruction after the root has begun (JUCE 7.0.5's parser loops forever on
    // "<a><?x?>t</a>") and nesting deeper than maximumDepth (the parser recurses per level).
    // Returns the nesting depth, or -1 when refused. [any thread]
    int checkDocument (const char* utf8Text, size_t numBytes);

    // nullptr when checkDocument refuses the text or JUCE cannot parse it. [any thread]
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
