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
        // Processing instructions anywhere around or inside the root are well-formed. (JUCE
        // 7.0.5's parser alone never returns on one followed by text.)
        { "<a><?x?>t</a>", 1 },
        { "<a>t<?x?>u</a>", 1 },
        { "<a><b/><?x a='<'?>\r\n<!--c--><?y?><c/></a>", 2 },
        { "<a/><?after the root?>", 1 },
        { "<a/>\r\n<!-- c --><?x y?>\r\n", 1 },
        { "<a><?x never closed</a>", -1 },
        { R"(<a><b c?<?x?>/></a>)", -1 },
        { R"(<a><b c'<?xml version="1.0"?> d=""/>t</a>)", -1 },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (kavrel::SafeXml::checkDocument (c.xml, std::strlen (c.xml)), c.result) << c.xml;
        EXPECT_EQ (kavrel::SafeXml::parse (c.xml) != nullptr, c.result > 0) << c.xml;
    }
}

TEST (SafeXml, ProcessingInstructionsAreSkippedAndTheTextAroundThemKept)
{
    struct Case
    {
        const char* xml;
        const char* text;
    };

    const Case cases[] {
        { "<a><?x?>t</a>", "t" },
        { "<a>t<?x?>u</a>", "tu" },
        { "<a>t<?x?> <!--c--> u<?y?></a>", "t  u" },
        { "<a><?x?><![CDATA[c]]>d</a>", "cd" },
    };

    for (const auto& c : cases)
    {
        const auto xml = kavrel::SafeXml::parse (c.xml);
        ASSERT_NE (xml, nullptr) << c.xml;
        EXPECT_EQ (xml->getAllSubText(), juce::String (c.text)) << c.xml << ": the text around the instructions changed";
    }
}

TEST (SafeXml, AcceptsManyAttributesUpToTheLimit)
{
    auto element = [] (int numAttributes)
    {
        juce::String text ("<a");

        for (int i = 0; i < numAttributes; ++i)
            text << " attribute" << i << "=\"" << i << "\"";

        return text + "/>";
    };

    const auto atTheLimit = kavrel::SafeXml::parse (element (kavrel::SafeXml::maximumAttributes));
    ASSERT_NE (atTheLimit, nullptr) << "an element with as many attributes as allowed was refused";
    EXPECT_EQ (atTheLimit->getNumAttributes(), kavrel::SafeXml::maximumAttributes);
    EXPECT_NE (kavrel::SafeXml::parse (element (40)), nullptr) << "an element with 40 attributes was refused";
    EXPECT_EQ (kavrel::SafeXml::parse (element (kavrel::SafeXml::maximumAttributes + 1)), nullptr);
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
