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

    // Element nesting of an XML text as the parser would recurse into it. Comments, CDATA,
    // processing instructions, the DOCTYPE and quoted attribute values are skipped. [any thread]
    int measureDepth (const char* utf8Text, size_t numBytes);

    // nullptr when the text is not well-formed or nests deeper than maximumDepth. [any thread]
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
