#pragma once

// The oracles the fuzz targets share. A crash, a sanitizer report or an input that takes longer
// than the per-input time limit is a finding by itself; on top of that, whatever the boundary
// accepts must survive being written back and read again.
#include "Common/SafeXml.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdio>
#include <cstdlib>

namespace kavrel::fuzz
{
    [[noreturn]] inline void fail (const char* what, const juce::String& detail)
    {
        std::fprintf (stderr, "fuzz oracle: %s\n%s\n", what, detail.toRawUTF8());
        std::abort();
    }

    // The size limit is lifted for the second reading: writing escapes characters ("<" becomes
    // "&lt;", every character beyond ASCII a numeric reference), so the text can grow.
    inline SafeXml::Limits forRereading (SafeXml::Limits limits)
    {
        limits.maximumBytes = (size_t) std::numeric_limits<int>::max();
        return limits;
    }

    inline std::unique_ptr<juce::XmlElement> reread (const juce::String& text, const SafeXml::Limits& limits)
    {
        const auto* utf8 = text.toRawUTF8();
        return SafeXml::parse (utf8, std::strlen (utf8), forRereading (limits));
    }

    // The element, written as the program writes its files and read again, is the same element.
    // (Only in the multi-line format: JUCE 7.0.5's single-line writer dereferences a null
    // pointer for an element with children that follows text. Nothing the program writes has
    // text; its single-line writes, the saved state, come from a ValueTree, checked below.)
    inline void expectXmlRoundTrip (const juce::XmlElement& xml, const SafeXml::Limits& limits)
    {
        const auto text = xml.toString();
        const auto again = reread (text, limits);

        if (again == nullptr)
            fail ("an accepted document, written back, is refused", text);

        if (! again->isEquivalentTo (&xml, false))
            fail ("an accepted document, written back and read again, differs", text + "\n----\n" + again->toString());
    }

    // ValueTree::isEquivalentTo without JUCE 7.0.5's fault: it compares two empty binary values
    // (an attribute "base64:0.") with memcmp on null pointers. Binary values compare by their
    // text, which is what is written.
    inline bool sameTree (const juce::ValueTree& a, const juce::ValueTree& b)
    {
        if (a.getType() != b.getType() || a.getNumProperties() != b.getNumProperties()
            || a.getNumChildren() != b.getNumChildren())
            return false;

        for (int i = 0; i < a.getNumProperties(); ++i)
        {
            const auto name = a.getPropertyName (i);

            if (! b.hasProperty (name))
                return false;

            const auto& x = a[name];
            const auto& y = b[name];

            if (x.isBinaryData() != y.isBinaryData() || x.toString() != y.toString())
                return false;
        }

        for (int i = 0; i < a.getNumChildren(); ++i)
            if (! sameTree (a.getChild (i), b.getChild (i)))
                return false;

        return true;
    }

    // The same for the tree the program keeps: ValueTree from the element, written as the
    // program writes it, read again.
    inline juce::ValueTree expectTreeRoundTrip (const juce::XmlElement& xml, const SafeXml::Limits& limits)
    {
        const auto tree = juce::ValueTree::fromXml (xml);

        if (! tree.isValid())
            return tree;

        const auto written = tree.createXml();

        if (written == nullptr)
            fail ("a tree read from an accepted document cannot be written", xml.toString());

        // As preset files are written, and as the saved state is.
        for (const auto& format : { juce::XmlElement::TextFormat(), juce::XmlElement::TextFormat().singleLine() })
        {
            const auto text = written->toString (format);
            const auto again = reread (text, limits);

            if (again == nullptr)
                fail ("a tree read from an accepted document, written back, is refused", text);

            if (! sameTree (juce::ValueTree::fromXml (*again), tree))
                fail ("a tree read from an accepted document, written back and read again, differs", text);
        }

        return tree;
    }
}
