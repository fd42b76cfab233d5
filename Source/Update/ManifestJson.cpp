/*
 * Turns JSON text into a juce::var tree, writes such a tree back as text and compares two trees.
 * parseJson hands the bytes to nlohmann-json's event parser, which reports each value, key and
 * bracket to a TreeBuilder; the builder keeps the unclosed containers on a heap stack, and its
 * result is taken only once the parser has reported success. writeJson and sameTree walk a
 * finished tree by recursion, so they lean on the depth limit the builder enforces while parsing.
 */
#include "ManifestJson.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <limits>
#include <vector>

namespace kavrel::manifest
{

    namespace
    {
        juce::String toJuceString (const std::string& utf8)
        {
            return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
        }

        // Builds the tree from the parser's events; returning false ends the parse as refused.
        class TreeBuilder final : public nlohmann::json_sax<nlohmann::json>
        {
        public:
            bool null() override { return add ({}); }
            bool boolean (bool value) override { return add (value); }

            // The parser sends integers with a minus sign here and the others to number_unsigned.
            // So -5 becomes an int, while -3000000000 lies below the int range and becomes an
            // int64.
            bool number_integer (number_integer_t value) override
            {
                if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
                    return add ((int) value);

                return add ((juce::int64) value);
            }

            bool number_unsigned (number_unsigned_t value) override
            {
                // The limits are cast to the unsigned type so that both sides compare unsigned.
                // 2147483647 stays an int, 2147483648 becomes an int64, and 9223372036854775808 no
                // longer fits int64 and falls through to double, which may round its last digits.
                if (value <= (number_unsigned_t) std::numeric_limits<int>::max())
                    return add ((int) value);

                if (value <= (number_unsigned_t) std::numeric_limits<juce::int64>::max())
                    return add ((juce::int64) value);

                return add ((double) value);
            }

            bool number_float (number_float_t value, const string_t&) override { return add (value); }
            bool string (string_t& value) override { return add (toJuceString (value)); }
            bool binary (binary_t&) override { return false; } // never produced by JSON text

            bool start_object (std::size_t) override { return openContainer (juce::var (new juce::DynamicObject())); }
            bool start_array (std::size_t) override { return openContainer (juce::var (juce::Array<juce::var>())); }

            bool key (string_t& name) override
            {
                // Held until the value's own event arrives. A nested container uses it up in add()
                // before its first inner key overwrites it, so one pending key serves every depth.
                pendingKey = toJuceString (name);
                return true;
            }

            bool end_object() override { return close(); }
            bool end_array() override { return close(); }

            bool parse_error (std::size_t, const std::string&, const nlohmann::detail::exception&) override
            {
                // Returning false makes sax_parse return false, which parseJson turns into an
                // empty optional; no exception is needed for malformed text.
                return false;
            }

            std::optional<juce::var> takeResult() { return std::move (result); }

        private:
            bool add (juce::var value)
            {
                // An empty stack means this value is the root. A root container is stored while
                // still empty and fills up later through the object or array it shares with the
                // stack's entry.
                if (openContainers.empty())
                {
                    result = std::move (value);
                    return true;
                }

                auto& container = openContainers.back();

                if (auto* object = container.getDynamicObject())
                {
                    // A container under an empty key is not attached here but is still pushed by
                    // openContainer, so its closing bracket finds its own entry and the pop then
                    // discards it.
                    if (pendingKey.isNotEmpty())
                        object->setProperty (juce::Identifier (pendingKey), std::move (value));
                }
                else
                {
                    container.append (std::move (value));
                }

                return true;
            }

            bool openContainer (juce::var container)
            {
                // The size counts the containers already open: the 32nd nested bracket sees 31 and
                // passes, the 33rd sees 32 and ends the parse.
                if ((int) openContainers.size() >= maxDepth)
                    return false;

                // A var shares its object or array, so the copy added to the parent is the one
                // filled from here on.
                add (container);
                // Pushed only after add(), which writes into the innermost open container; in the
                // reverse order the container would be added to itself and the root never stored.
                openContainers.push_back (std::move (container));
                return true;
            }

            bool close()
            {
                // The parser reports an end only for a bracket it has matched, so the stack is not
                // empty here. The pop drops just the builder's reference; the parent or result
                // keeps the container alive.
                openContainers.pop_back();
                return true;
            }

            std::vector<juce::var> openContainers; // the containers not yet closed, innermost last
            juce::String pendingKey;
            std::optional<juce::var> result;
        };

        // Depth is bounded by maxDepth for trees parseJson made, so these recursions are too.
        nlohmann::json toJson (const juce::var& value)
        {
            // Chooses by the stored kind, because a var's conversion operators would also turn one
            // kind into another, such as a bool into a number.
            if (auto* object = value.getDynamicObject())
            {
                auto json = nlohmann::json::object();

                for (const auto& property : object->getProperties())
                    json[property.name.toString().toStdString()] = toJson (property.value);

                return json;
            }

            if (const auto* array = value.getArray())
            {
                auto json = nlohmann::json::array();

                for (const auto& element : *array)
                    json.push_back (toJson (element));

                return json;
            }

            if (value.isBool())
                return (bool) value;

            if (value.isInt() || value.isInt64())
                return (juce::int64) value;

            if (value.isDouble())
                return (double) value;

            if (value.isString())
                return value.toString().toStdString();

            return nullptr;
        }
    } // namespace

    // utf8 must not be null. Empty or blank text is a parse error and gives nothing, whereas the
    // text "null" gives an optional that holds a void var, so callers must test the optional and
    // not the var.
    std::optional<juce::var> parseJson (const char* utf8, size_t numBytes)
    {
        // The reader takes a NUL byte for the end of its input; in JSON text it can only be an error.
        if (std::memchr (utf8, 0, numBytes) != nullptr)
            return std::nullopt;

        TreeBuilder builder;

        try
        {
            // strict: nothing but white space may follow the value; no comments.
            const auto* first = reinterpret_cast<const unsigned char*> (utf8);

            if (! nlohmann::json::sax_parse (first, first + numBytes, &builder, nlohmann::json::input_format_t::json,
                                             true, false))
                return std::nullopt;
        }
        catch (const std::exception&)
        {
            return std::nullopt; // nothing in the reader is meant to throw; a refusal all the same
        }

        return builder.takeResult();
    }

    juce::String writeJson (const juce::var& tree)
    {
        // Invalid UTF-8 cannot arise from a juce::String; replaced rather than thrown, to be sure.
        return toJuceString (toJson (tree).dump (-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }

    bool sameTree (const juce::var& a, const juce::var& b)
    {
        if (auto* objectA = a.getDynamicObject())
        {
            auto* objectB = b.getDynamicObject();

            // With equal counts and unique names, finding each of a's names in b proves that both
            // have the same names; their order does not matter.
            if (objectB == nullptr || objectA->getProperties().size() != objectB->getProperties().size())
                return false;

            for (const auto& property : objectA->getProperties())
                if (! objectB->hasProperty (property.name)
                    || ! sameTree (property.value, objectB->getProperty (property.name)))
                    return false;

            return true;
        }

        if (const auto* arrayA = a.getArray())
        {
            const auto* arrayB = b.getArray();

            if (arrayB == nullptr || arrayA->size() != arrayB->size())
                return false;

            for (int i = 0; i < arrayA->size(); ++i)
                if (! sameTree (arrayA->getReference (i), arrayB->getReference (i)))
                    return false;

            return true;
        }

        // Kinds are tested on both sides before values, as converting first would make 1 and 1.0
        // equal. An int 5 and an int64 5 do match, both being compared as int64.
        const auto isInteger = [] (const juce::var& v) { return v.isInt() || v.isInt64(); };

        if (isInteger (a) || isInteger (b))
            return isInteger (a) && isInteger (b) && (juce::int64) a == (juce::int64) b;

        if (a.isDouble() || b.isDouble())
            return a.isDouble() && b.isDouble() && (double) a == (double) b;

        if (a.isBool() || b.isBool())
            return a.isBool() && b.isBool() && (bool) a == (bool) b;

        if (a.isString() || b.isString())
            return a.isString() && b.isString() && a.toString() == b.toString();

        return a.isVoid() && b.isVoid();
    }

} // namespace kavrel::manifest
