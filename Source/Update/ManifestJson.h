#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

// The update manifest's JSON reader. The manifest comes from the network, so it is read by a
// strict, well-tested parser (nlohmann-json's event interface, which keeps its own stack on the
// heap instead of recursing) and built into a juce::var tree with an explicit stack of its own:
// no input can run the worker thread out of stack. Whatever JSON (RFC 8259) refuses is refused:
// single quotes, comments, trailing commas, bytes after the value, invalid UTF-8, lone surrogates,
// numbers beyond a double's range. On top of that, nesting deeper than maxDepth is refused.
// [any thread]
namespace kavrel::manifest
{
    // Objects and arrays within objects and arrays; a real manifest nests three levels.
    constexpr int maxDepth = 32;

    // The value of one JSON text in UTF-8, or nothing when the text is refused. Objects become
    // DynamicObjects (a repeated key keeps its last value; an empty key is left out, since no
    // rule of the manifest can name it), arrays Arrays, null a void var, integers that fit in 32
    // bits int, other integers int64 (beyond int64, double), other numbers double.
    std::optional<juce::var> parseJson (const char* utf8, size_t numBytes);

    // The same tree as JSON text (nlohmann-json's writer, which keeps every double exact), for
    // tests that read back what they parsed. Only for trees parseJson made.
    juce::String writeJson (const juce::var& tree);

    // True when both trees hold the same values of the same kinds (integers of either width
    // count as one kind), compared member by member and element by element.
    bool sameTree (const juce::var& a, const juce::var& b);
} // namespace kavrel::manifest
