// Reading the manifest: its JSON, its schema rules and the version comparison. Apart from the
// check itself so that it builds on its own (the manifest's fuzz target links only this).
#include "UpdateChecker.h"

#include "ManifestJson.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
    // Reads a number the way C's atol does, but saturates instead of overflowing.
    juce::int64 readLeadingInteger (juce::String::CharPointerType p)
    {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')
            ++p;

        bool negative = false;

        if (*p == '+' || *p == '-')
            negative = (p.getAndAdvance() == '-');

        constexpr auto limit = std::numeric_limits<juce::int64>::max();
        juce::int64 value = 0;

        for (; *p >= '0' && *p <= '9'; ++p)
        {
            const auto digit = (juce::int64) (*p - '0');
            value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
        }

        return negative ? -value : value;
    }

    // "schema" as an integer: absent is 0, a number is truncated, text is read as an integer.
    juce::int64 schemaOf (const juce::var& value)
    {
        if (value.isBool())
            return (bool) value ? 1 : 0;

        if (value.isInt() || value.isInt64())
            return (juce::int64) value;

        if (value.isDouble())
        {
            const auto d = (double) value;

            if (std::isnan (d))
                return 0;

            // Clamped before the cast: converting an out-of-range double is undefined.
            return d >= 1.0e18 ? (juce::int64) 1.0e18 : d <= -1.0e18 ? (juce::int64) -1.0e18 : (juce::int64) d;
        }

        if (value.isString())
            return readLeadingInteger (value.toString().getCharPointer());

        return 0;
    }

    // A manifest value as text; objects, arrays and absent values give empty text.
    juce::String textOf (const juce::var& value)
    {
        if (value.isVoid() || value.isUndefined() || value.isObject() || value.isArray() || value.isMethod()
            || value.isBinaryData())
            return {};

        return value.toString();
    }
} // namespace

//==============================================================================
UpdateInfo UpdateChecker::parseManifest (const juce::String& text, const juce::String& product,
                                         const juce::String& installedVersion)
{
    const auto* utf8 = text.toRawUTF8();
    return parseManifest (utf8, std::strlen (utf8), product, installedVersion);
}

UpdateInfo UpdateChecker::parseManifest (const char* utf8, size_t numBytes, const juce::String& product,
                                         const juce::String& installedVersion)
{
    const auto parsed = kavrel::manifest::parseJson (utf8, numBytes);

    if (! parsed.has_value() || ! parsed->isObject())
        return {};

    const auto& manifest = *parsed;

    if (schemaOf (manifest.getProperty ("schema", {})) > highestSchema)
        return {};

    const auto productEntry = manifest.getProperty (juce::Identifier (product), {});

    if (! productEntry.isObject())
        return {};

    const auto edition = productEntry.getProperty (editionKey, {});

    if (! edition.isObject())
        return {};

    const auto version = textOf (edition.getProperty ("version", {}));

    if (version.isEmpty() || ! isNewerVersion (version, installedVersion))
        return {};

    return { true, version, textOf (edition.getProperty ("url", {})), textOf (edition.getProperty ("notes", {})) };
}

UpdateChecker::VersionParts UpdateChecker::parseVersion (const juce::String& version)
{
    VersionParts parts {};
    int tokenStart = 0;

    // Every "." ends a token, so "1..2" is 1, 0, 2.
    for (size_t k = 0; k < parts.size() && tokenStart <= version.length(); ++k)
    {
        auto tokenEnd = version.indexOfChar (tokenStart, '.');

        if (tokenEnd < 0)
            tokenEnd = version.length();

        parts[k] = readLeadingInteger (version.substring (tokenStart, tokenEnd).getCharPointer());
        tokenStart = tokenEnd + 1;
    }

    return parts;
}

bool UpdateChecker::isNewerVersion (const juce::String& a, const juce::String& b)
{
    const auto pa = parseVersion (a);
    const auto pb = parseVersion (b);

    for (size_t k = 0; k < pa.size(); ++k)
        if (pa[k] != pb[k])
            return pa[k] > pb[k];

    return false;
}
