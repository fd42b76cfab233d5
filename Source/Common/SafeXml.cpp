#include "SafeXml.h"

#include <cmath>
#include <cstring>

namespace kavrel::SafeXml
{

namespace
{
    // Position just after the first occurrence of terminator at or after from; numBytes if none.
    size_t skipPast (const char* text, size_t numBytes, size_t from, const char* terminator)
    {
        const auto length = std::strlen (terminator);

        for (auto i = from; i + length <= numBytes; ++i)
            if (std::memcmp (text + i, terminator, length) == 0)
                return i + length;

        return numBytes;
    }

    bool startsWithAt (const char* text, size_t numBytes, size_t at, const char* prefix)
    {
        const auto length = std::strlen (prefix);
        return at + length <= numBytes && std::memcmp (text + at, prefix, length) == 0;
    }
}

int measureDepth (const char* text, size_t numBytes)
{
    int depth = 0;
    int deepest = 0;
    size_t i = 0;

    while (i < numBytes)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }

        if (startsWithAt (text, numBytes, i, "<!--"))
        {
            i = skipPast (text, numBytes, i + 4, "-->");
        }
        else if (startsWithAt (text, numBytes, i, "<![CDATA["))
        {
            i = skipPast (text, numBytes, i + 9, "]]>");
        }
        else if (startsWithAt (text, numBytes, i, "<?"))
        {
            i = skipPast (text, numBytes, i + 2, "?>");
        }
        else if (startsWithAt (text, numBytes, i, "<!"))
        {
            // DOCTYPE, possibly with an internal subset holding its own angle brackets.
            int open = 0;

            for (++i; i < numBytes; ++i)
            {
                if (text[i] == '<')
                    ++open;
                else if (text[i] == '>' && open-- == 0)
                    break;
            }

            ++i;
        }
        else if (startsWithAt (text, numBytes, i, "</"))
        {
            depth = juce::jmax (0, depth - 1);
            i = skipPast (text, numBytes, i + 2, ">");
        }
        else
        {
            char quote = 0;
            char previous = 0;

            for (++i; i < numBytes; ++i)
            {
                const auto c = text[i];

                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                {
                    quote = c;
                }
                else if (c == '>')
                {
                    break;
                }

                previous = c;
            }

            ++i;

            if (previous != '/')
                deepest = juce::jmax (deepest, ++depth);
        }
    }

    return deepest;
}

std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();

    if (measureDepth (utf8, std::strlen (utf8)) > maximumDepth)
        return {};

    return juce::parseXML (text);
}

std::unique_ptr<juce::XmlElement> parseBinary (const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magicXmlNumber = 0x21324356;

    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magicXmlNumber)
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (length <= 0)
        return {};

    return parse (juce::String::fromUTF8 (static_cast<const char*> (data) + 8, juce::jmin (sizeInBytes - 8, length)));
}

float toFiniteFloat (const juce::var& value, float fallback)
{
    const auto asDouble = (double) value;

    if (! std::isfinite (asDouble) || std::abs (asDouble) > (double) std::numeric_limits<float>::max())
        return fallback;

    return (float) asDouble;
}

} // namespace kavrel::SafeXml
