#include "SafeXml.h"

#include "PlatformFiles.h"

#include <expat.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace kavrel::SafeXml
{

    namespace
    {
        // Builds the tree from expat's events, without recursion: open elements are kept on a
        // stack of their own. [any thread; one builder per document]
        class TreeBuilder
        {
        public:
            TreeBuilder (const Limits& limitsToUse) : limits (limitsToUse) {}

            std::unique_ptr<juce::XmlElement> parse (const char* document, size_t numBytes)
            {
                if (numBytes > limits.maximumBytes || numBytes > (size_t) std::numeric_limits<int>::max())
                    return {};

                // The encoding is given, so a declaration naming another one is overruled and
                // every byte is read as UTF-8.
                parser = XML_ParserCreate ("UTF-8");

                if (parser == nullptr)
                    return {};

                XML_SetUserData (parser, this);
                XML_SetElementHandler (parser, startElement, endElement);
                XML_SetCharacterDataHandler (parser, characterData);
                XML_SetStartDoctypeDeclHandler (parser, startDoctype);
                XML_SetEntityDeclHandler (parser, entityDeclaration);
                XML_SetProcessingInstructionHandler (parser, instruction);
                XML_SetCommentHandler (parser, comment);
                XML_SetParamEntityParsing (parser, XML_PARAM_ENTITY_PARSING_NEVER);

                const auto status = XML_Parse (parser, document, (int) numBytes, XML_TRUE);
                XML_ParserFree (parser);
                parser = nullptr;

                if (status != XML_STATUS_OK || failed || root == nullptr || ! open.empty())
                    return {};

                return std::move (root);
            }

            int deepest = 0;

        private:
            static TreeBuilder& of (void* userData) { return *static_cast<TreeBuilder*> (userData); }

            void refuse()
            {
                failed = true;
                XML_StopParser (parser, XML_FALSE);
            }

            // Text gathered since the last element start or end becomes one text element.
            void flushText()
            {
                if (text.empty())
                    return;

                const auto onlySpace = text.find_first_not_of (" \t\n") == std::string::npos;

                if (! onlySpace && ! open.empty())
                    open.back().children.emplace_back (
                        juce::XmlElement::createTextElement (juce::String::fromUTF8 (text.data(), (int) text.size())));

                text.clear();
            }

            static void XMLCALL startElement (void* userData, const XML_Char* name, const XML_Char** attributes)
            {
                auto& b = of (userData);

                if (b.failed)
                    return;

                if ((int) b.open.size() >= b.limits.maximumDepth || ++b.numElements > b.limits.maximumElements)
                    return b.refuse();

                int numAttributes = 0;

                // An attribute named "base64:..." is binary data to ValueTree::fromXml, sized by a
                // number in its value that JUCE takes unchecked (a negative one asks for 2^64
                // bytes). No tree of ours holds binary data.
                for (; attributes[2 * numAttributes] != nullptr; ++numAttributes)
                    if (numAttributes == b.limits.maximumAttributes
                        || std::strncmp (attributes[2 * numAttributes], "base64:", 7) == 0)
                        return b.refuse();

                b.flushText();
                auto element = std::make_unique<juce::XmlElement> (juce::String::fromUTF8 (name));

                for (int i = 0; i < numAttributes; ++i)
                    element->setAttribute (juce::Identifier (juce::String::fromUTF8 (attributes[2 * i])),
                                           juce::String::fromUTF8 (attributes[2 * i + 1]));

                b.open.push_back ({ std::move (element), {} });
                b.deepest = juce::jmax (b.deepest, (int) b.open.size());
            }

            static void XMLCALL endElement (void* userData, const XML_Char*)
            {
                auto& b = of (userData);

                if (b.failed)
                    return;

                b.flushText();
                auto ended = std::move (b.open.back());
                b.open.pop_back();

                // Appending a child walks the list of its siblings; prepending does not, so the
                // children go in from the last one.
                for (auto i = ended.children.size(); i > 0; --i)
                    ended.element->prependChildElement (ended.children[i - 1].release());

                if (b.open.empty())
                    b.root = std::move (ended.element);
                else
                    b.open.back().children.push_back (std::move (ended.element));
            }

            static void XMLCALL characterData (void* userData, const XML_Char* s, int length)
            {
                auto& b = of (userData);

                if (b.failed)
                    return;

                const auto start = b.text.size();
                b.text.append (s, (size_t) length);

                // A carriage return reaches us only through "&#13;" (expat reads a literal one
                // as a line feed); JUCE writes it back literally, so it is read as a line feed
                // here already.
                for (auto i = start; i < b.text.size(); ++i)
                    if (b.text[i] == '\r')
                        b.text[i] = '\n';
            }

            static void XMLCALL startDoctype (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
            {
                of (userData).refuse();
            }

            static void XMLCALL entityDeclaration (void* userData, const XML_Char*, int, const XML_Char*, int,
                                                   const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*)
            {
                of (userData).refuse();
            }

            // Comments and instructions carry nothing for us; the text on both sides stays one run.
            static void XMLCALL instruction (void*, const XML_Char*, const XML_Char*) {}
            static void XMLCALL comment (void*, const XML_Char*) {}

            const Limits limits;
            XML_Parser parser = nullptr;
            std::unique_ptr<juce::XmlElement> root;
            // An element whose end has not been read yet, with the children read so far.
            struct OpenElement
            {
                std::unique_ptr<juce::XmlElement> element;
                std::vector<std::unique_ptr<juce::XmlElement>> children;
            };

            std::vector<OpenElement> open;
            int numElements = 0;
            std::string text;
            bool failed = false;
        };
    }

    std::unique_ptr<juce::XmlElement> parse (const char* utf8Text, size_t numBytes, const Limits& limits)
    {
        if (utf8Text == nullptr)
            return {};

        return TreeBuilder (limits).parse (utf8Text, numBytes);
    }

    std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
    {
        const auto* utf8 = text.toRawUTF8();
        return parse (utf8, std::strlen (utf8), presetFileLimits);
    }

    int checkDocument (const char* utf8Text, size_t numBytes)
    {
        if (utf8Text == nullptr)
            return -1;

        TreeBuilder builder (presetFileLimits);
        return builder.parse (utf8Text, numBytes) != nullptr ? builder.deepest : -1;
    }

    std::unique_ptr<juce::XmlElement> parseBinary (const void* data, int sizeInBytes)
    {
        constexpr juce::uint32 magicXmlNumber = 0x21324356;

        if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magicXmlNumber)
            return {};

        const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

        if (length <= 0)
            return {};

        const auto* text = static_cast<const char*> (data) + 8;
        const auto available = (size_t) juce::jmin (sizeInBytes - 8, length);
        const auto* end = static_cast<const char*> (std::memchr (text, 0, available));

        return parse (text, end != nullptr ? (size_t) (end - text) : available, stateLimits);
    }

    FileContents readFile (const juce::File& file, const Limits& limits)
    {
        FileContents result;

        switch (platform::readRegularFile (file, limits.maximumBytes, result.bytes))
        {
        case platform::ReadResult::missing: result.status = FileContents::Status::missing; return result;
        case platform::ReadResult::unreadable: result.status = FileContents::Status::unreadable; return result;
        case platform::ReadResult::read: break;
        }

        result.xml = parse (static_cast<const char*> (result.bytes.getData()), result.bytes.getSize(), limits);
        result.status = result.xml != nullptr ? FileContents::Status::parsed : FileContents::Status::refused;
        return result;
    }

    double readNumber (const juce::String& text)
    {
        const auto* start = text.toRawUTF8();

        while (*start == ' ' || (*start >= '\t' && *start <= '\r'))
            ++start;

        // A plus sign is read as JUCE reads it; from_chars takes only a minus.
        if (*start == '+' && start[1] != '-' && start[1] != '+')
            ++start;

        double result = 0.0;
        const auto parsed = std::from_chars (start, start + std::strlen (start), result);

        if (parsed.ec == std::errc::result_out_of_range)
            return std::numeric_limits<double>::quiet_NaN();

        return parsed.ec == std::errc() ? result : 0.0;
    }

    float toFiniteFloat (const juce::var& value, float fallback)
    {
        const auto asDouble = value.isString() ? readNumber (value.toString()) : (double) value;

        if (! std::isfinite (asDouble) || std::abs (asDouble) > (double) std::numeric_limits<float>::max())
            return fallback;

        return (float) asDouble;
    }

} // namespace kavrel::SafeXml
