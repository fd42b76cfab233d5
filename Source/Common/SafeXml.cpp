#include "SafeXml.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kavrel::SafeXml
{

    namespace
    {
        // Byte ranges [first, second) of the text.
        using Span = std::pair<size_t, size_t>;

        class DocumentChecker
        {
        public:
            // instructionsFound, when given, collects the processing instructions that follow the
            // start of the root element.
            DocumentChecker (const char* textToCheck, size_t length, std::vector<Span>* instructionsFound = nullptr)
                : text (textToCheck), size (length), instructions (instructionsFound)
            {
            }

            int check()
            {
                skipMisc (true);

                if (! readElement (1))
                    return -1;

                skipMisc (false);
                return failed || pos != size ? -1 : deepest;
            }

        private:
            bool at (const char* prefix) const
            {
                const auto length = std::strlen (prefix);
                return pos + length <= size && std::memcmp (text + pos, prefix, length) == 0;
            }

            bool skipPast (const char* terminator)
            {
                const auto length = std::strlen (terminator);

                for (; pos + length <= size; ++pos)
                {
                    if (std::memcmp (text + pos, terminator, length) == 0)
                    {
                        pos += length;
                        return true;
                    }
                }

                return false;
            }

            static bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

            static bool isNameChar (char c)
            {
                const auto u = (unsigned char) c;
                return std::isalnum (u) || u >= 0x80 || c == '_' || c == '-' || c == ':' || c == '.';
            }

            void skipSpace()
            {
                while (pos < size && isSpace (text[pos]))
                    ++pos;
            }

            // At "<?": skips the instruction; one that follows the root's start is noted.
            bool skipInstruction (bool afterRootStart)
            {
                const auto start = pos;
                pos += 2;

                if (! skipPast ("?>"))
                    return false;

                if (afterRootStart && instructions != nullptr)
                    instructions->push_back ({ start, pos });

                return true;
            }

            // White space, comments and processing instructions around the root.
            void skipMisc (bool beforeRoot)
            {
                for (;;)
                {
                    skipSpace();

                    if (at ("<!--"))
                    {
                        pos += 4;
                        failed = failed || ! skipPast ("-->");
                    }
                    else if (at ("<?"))
                    {
                        failed = failed || ! skipInstruction (! beforeRoot);
                    }
                    else
                    {
                        return;
                    }

                    if (failed)
                        return;
                }
            }

            bool readName (size_t& start, size_t& length)
            {
                start = pos;

                while (pos < size && isNameChar (text[pos]))
                    ++pos;

                length = pos - start;
                return length > 0;
            }

            bool readElement (int depth)
            {
                if (failed || depth > maximumDepth || ! at ("<"))
                    return false;

                deepest = juce::jmax (deepest, depth);
                ++pos;

                size_t nameStart, nameLength;

                if (! readName (nameStart, nameLength))
                    return false;

                // JUCE keeps both copies of a repeated attribute and then reads one or the other.
                attributeNames.clear();

                for (;;)
                {
                    const auto hadSpace = pos < size && isSpace (text[pos]);
                    skipSpace();

                    if (at ("/>"))
                    {
                        pos += 2;
                        return true;
                    }

                    if (at (">"))
                    {
                        ++pos;
                        break;
                    }

                    size_t attributeStart, attributeLength;

                    if (! hadSpace || ! readName (attributeStart, attributeLength) || attributeNames.size() == (size_t) maximumAttributes)
                        return false;

                    if (! attributeNames.insert ({ text + attributeStart, attributeLength }).second)
                        return false;

                    skipSpace();

                    if (! at ("="))
                        return false;

                    ++pos;
                    skipSpace();

                    if (pos >= size || (text[pos] != '"' && text[pos] != '\''))
                        return false;

                    const auto quote = text[pos++];

                    while (pos < size && text[pos] != quote)
                        if (text[pos++] == '<')
                            return false;

                    if (pos >= size)
                        return false;

                    ++pos;
                }

                for (;;)
                {
                    while (pos < size && text[pos] != '<')
                        ++pos;

                    if (pos >= size)
                        return false;

                    if (at ("</"))
                    {
                        pos += 2;
                        size_t endStart, endLength;

                        if (! readName (endStart, endLength) || endLength != nameLength || std::memcmp (text + endStart, text + nameStart, nameLength) != 0)
                            return false;

                        skipSpace();

                        if (! at (">"))
                            return false;

                        ++pos;
                        return true;
                    }

                    if (at ("<!--"))
                    {
                        pos += 4;

                        if (! skipPast ("-->"))
                            return false;
                    }
                    else if (at ("<![CDATA["))
                    {
                        pos += 9;

                        if (! skipPast ("]]>"))
                            return false;
                    }
                    else if (at ("<?"))
                    {
                        if (! skipInstruction (true))
                            return false;
                    }
                    else if (! readElement (depth + 1))
                    {
                        return false;
                    }
                }
            }

            const char* text;
            size_t size;
            std::vector<Span>* instructions;
            std::unordered_set<std::string_view> attributeNames;
            size_t pos = 0;
            int deepest = 0;
            bool failed = false;
        };
    }

    int checkDocument (const char* utf8Text, size_t numBytes)
    {
        return DocumentChecker (utf8Text, numBytes).check();
    }

    std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
    {
        const auto* utf8 = text.toRawUTF8();
        const auto numBytes = std::strlen (utf8);
        std::vector<Span> instructions;

        if (DocumentChecker (utf8, numBytes, &instructions).check() < 0)
            return {};

        if (instructions.empty())
            return juce::parseXML (text);

        // The parser would skip these instructions anyway, where it does not hang on them; they carry
        // nothing for us, so it gets the text without them.
        std::string withoutInstructions;
        withoutInstructions.reserve (numBytes);
        size_t copied = 0;

        for (const auto& [start, end] : instructions)
        {
            withoutInstructions.append (utf8 + copied, start - copied);
            copied = end;
        }

        withoutInstructions.append (utf8 + copied, numBytes - copied);
        return juce::parseXML (juce::String::fromUTF8 (withoutInstructions.data(), (int) withoutInstructions.size()));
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
