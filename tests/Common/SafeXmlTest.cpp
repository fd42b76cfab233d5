#include "Common/SafeXml.h"

#include <gtest/gtest.h>

#include <cmath>

// -1: refused before JUCE's parser sees it; otherwise the nesting depth.
TEST (SafeXml, ChecksDocumentsAgainstThePlainXmlWeWrite)
{
    struct Case
    {
        const char* xml;
        int result;
    };

    const Case cases[] {
        { "<a/>", 1 },
        { "<a></a>", 1 },
        { "<a><b/><c/></a>", 2 },
        { "<a><b><c></c></b></a>", 3 },
        { R"(<?xml version="1.0" encoding="UTF-8"?> <!-- note --> <a x="1" y='2'>text &amp; more</a>)", 1 },
        { "<?xml version=\"1.0\"?>\r\n\r\n<a>\r\n  <b x=\"/>\"/>\r\n</a>\r\n", 2 },
        { R"(<a x='>' y="&lt;"><!-- <x><y> --><![CDATA[<b><c><?d?>]]></a>)", 1 },
        { "", -1 },
        { "plain text", -1 },
        { R"(<a x="<"/>)", -1 },
        { R"(<a b'c="1"/>)", -1 },
        { R"(<a x="1"y="2"/>)", -1 },
        { R"(<a id="x" id="y"/>)", -1 },
        { "<a><b></a>", -1 },
        { "<a><b><c", -1 },
        { "<a/>trailing", -1 },
        { "<a/><b/>", -1 },
        { R"(<!DOCTYPE a [<!ENTITY e "<a><a>">]><a>&e;</a>)", -1 },
        // JUCE 7.0.5's parser never returns from these: a processing instruction inside an
        // element, followed by text, sends it round one loop forever.
        { "<a><?x?>t</a>", -1 },
        { "<a>t<?x?>u</a>", -1 },
        { R"(<a><b c?<?x?>/></a>)", -1 },
        { R"(<a><b c'<?xml version="1.0"?> d=""/>t</a>)", -1 },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (kavrel::SafeXml::checkDocument (c.xml, std::strlen (c.xml)), c.result) << c.xml;
        EXPECT_EQ (kavrel::SafeXml::parse (c.xml) != nullptr, c.result > 0) << c.xml;
    }
}

TEST (SafeXml, RefusesDocumentsNestedBeyondTheLimit)
{
    auto nested = [] (int depth)
    {
        return juce::String::repeatedString ("<a>", depth) + juce::String::repeatedString ("</a>", depth);
    };

    EXPECT_NE (kavrel::SafeXml::parse (nested (kavrel::SafeXml::maximumDepth)), nullptr) << "a document at the limit was refused";
    EXPECT_EQ (kavrel::SafeXml::parse (nested (kavrel::SafeXml::maximumDepth + 1)), nullptr);
    EXPECT_EQ (kavrel::SafeXml::parse (juce::String::repeatedString ("<a>", 200000)), nullptr) << "deep nesting reached the parser";
}

TEST (SafeXml, StoredNumbersThatAreNotFiniteGiveTheFallback)
{
    struct Case
    {
        juce::var stored;
        float expected;
    };

    const Case cases[] {
        { "2.5", 2.5f },
        { "-7", -7.0f },
        { "abc", 0.0f },
        { juce::var(), 0.0f },
        { 3, 3.0f },
        { "nan", -1.0f },
        { "NaN", -1.0f },
        { "inf", -1.0f },
        { "-inf", -1.0f },
        { "1e39", -1.0f },
        { std::nan (""), -1.0f },
    };

    for (const auto& c : cases)
        EXPECT_EQ (kavrel::SafeXml::toFiniteFloat (c.stored, -1.0f), c.expected) << c.stored.toString();
}
