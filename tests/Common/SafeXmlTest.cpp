/*
 * Pins down which documents and stored numbers SafeXml accepts, and what it makes of them. Most
 * tests run a table of inputs, or documents built to sit exactly at a limit and one past it,
 * through parse and expect either a tree or null. checkDocument is tested beside parse, since a
 * document it refuses must give no tree. Others follow accepted content further: text around
 * processing instructions, a round trip through JUCE's writer, and numbers read by readNumber and
 * toFiniteFloat.
 */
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

    // Siblings do not add depth, so a root with two children gives 2. Markup inside comments,
    // CDATA and quoted values does not count either, which is why the row full of unclosed tags in
    // such places gives 1.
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
        // The length is passed separately, so the check is told where the text ends.
        EXPECT_EQ (kavrel::SafeXml::checkDocument (c.xml, std::strlen (c.xml)), c.result) << c.xml;
        // Both entry points must agree: a tree comes back exactly when the depth is positive.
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

    // Instructions and comments vanish without leaving a separator. In the third row the space
    // before the comment and the one after it both survive, which gives two spaces between t and
    // u.
    const Case cases[] {
        { "<a><?x?>t</a>", "t" },
        { "<a>t<?x?>u</a>", "tu" },
        { "<a>t<?x?> <!--c--> u<?y?></a>", "t  u" },
        { "<a><?x?><![CDATA[c]]>d</a>", "cd" },
    };

    for (const auto& c : cases)
    {
        const auto xml = kavrel::SafeXml::parse (c.xml);
        // Stops the test here, because the next check dereferences the tree.
        ASSERT_NE (xml, nullptr) << c.xml;
        EXPECT_EQ (xml->getAllSubText(), juce::String (c.text))
            << c.xml << ": the text around the instructions changed";
    }
}

TEST (SafeXml, AcceptsManyAttributesUpToTheLimit)
{
    // Writes attribute0="0", attribute1="1" and so on. The names must differ, since a repeated
    // attribute is refused whatever the count.
    auto element = [] (int numAttributes)
    {
        juce::String text ("<a");

        for (int i = 0; i < numAttributes; ++i)
            text << " attribute" << i << "=\"" << i << "\"";

        return text + "/>";
    };

    const auto atTheLimit = kavrel::SafeXml::parse (element (kavrel::SafeXml::maximumAttributes));
    ASSERT_NE (atTheLimit, nullptr) << "an element with as many attributes as allowed was refused";
    // Acceptance alone would not show that the parser kept them all.
    EXPECT_EQ (atTheLimit->getNumAttributes(), kavrel::SafeXml::maximumAttributes);
    EXPECT_NE (kavrel::SafeXml::parse (element (40)), nullptr) << "an element with 40 attributes was refused";
    EXPECT_EQ (kavrel::SafeXml::parse (element (kavrel::SafeXml::maximumAttributes + 1)), nullptr);
}

TEST (SafeXml, RefusesDocumentsNestedBeyondTheLimit)
{
    // A depth of 2 gives <a><a></a></a>, so the documents are well-formed and only their depth can
    // get them refused.
    auto nested = [] (int depth)
    { return juce::String::repeatedString ("<a>", depth) + juce::String::repeatedString ("</a>", depth); };

    EXPECT_NE (kavrel::SafeXml::parse (nested (kavrel::SafeXml::maximumDepth)), nullptr)
        << "a document at the limit was refused";
    EXPECT_EQ (kavrel::SafeXml::parse (nested (kavrel::SafeXml::maximumDepth + 1)), nullptr);
    // These elements are never closed, so the document is malformed as well as too deep. The point
    // is that the refusal arrives at all, without running out of stack on 200000 levels.
    EXPECT_EQ (kavrel::SafeXml::parse (juce::String::repeatedString ("<a>", 200000)), nullptr)
        << "deep nesting reached the parser";
}

TEST (SafeXml, StoredNumbersThatAreNotFiniteGiveTheFallback)
{
    struct Case
    {
        juce::var stored;
        float expected;
    };

    // The fallback is -1 so that it can be told from 0, which is what text without a number and an
    // empty var give. 1e39 is finite as a double but beyond float's largest value of about 3.4e38,
    // so it gets the fallback too.
    const Case cases[] {
        { "2.5", 2.5f },   { "-7", -7.0f },   { "abc", 0.0f },          { juce::var(), 0.0f },
        { 3, 3.0f },       { "nan", -1.0f },  { "NaN", -1.0f },         { "inf", -1.0f },
        { "-inf", -1.0f }, { "1e39", -1.0f }, { std::nan (""), -1.0f },
    };

    for (const auto& c : cases)
        EXPECT_EQ (kavrel::SafeXml::toFiniteFloat (c.stored, -1.0f), c.expected) << c.stored.toString();
}

TEST (SafeXml, RefusesWhatOnlyAnotherReaderWouldReadOrWhatJuceWouldMisread)
{
    struct Case
    {
        const char* what;
        std::string xml;
        bool accepted;
    };

    // In the row with an ampersand on its own, the nearest semicolon lies inside a comment and
    // must not be taken as the end of an entity. The character reference 65535 is U+FFFF, which
    // XML does not allow.
    const Case cases[] {
        { "the five named entities and numeric references", "<a x=\"&lt;&gt;&amp;&quot;&apos;&#65;&#x42;\"/>", true },
        { "a declaration naming another encoding (read as UTF-8)",
          "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a x=\"\xc3\xa9\"/>", true },
        { "a byte-order mark", "\xef\xbb\xbf<a/>", true },
        { "an unknown entity", "<a>&e;</a>", false },
        { "an ampersand on its own", "<a>&<!--;<?p?>t--></a>", false },
        { "a DOCTYPE without entities", "<!DOCTYPE a><a/>", false },
        { "an invalid UTF-8 lead byte", "<a>\xc0<?p?>t</a>", false },
        { "an overlong encoding", "<a x=\"\xc0\xaf\"/>", false },
        { "a UTF-16 surrogate in UTF-8", "<a x=\"\xed\xa0\x80\"/>", false },
        { "a noncharacter reference", "<a x=\"&#65535;\"/>", false },
        { "a NUL reference", "<a x=\"&#0;\"/>", false },
        { "a control character reference", "<a x=\"&#1;\"/>", false },
        { "a binary attribute of JUCE's ValueTree", "<a base64:x=\"-1.AAAA\"/>", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (kavrel::SafeXml::parse (c.xml.data(), c.xml.size(), kavrel::SafeXml::presetFileLimits) != nullptr,
                   c.accepted)
            << c.what;
}

TEST (SafeXml, SizeAndElementLimitsAreThoseOfTheDocumentsKind)
{
    // 64 bytes and 3 elements, with the usual depth and attribute limits, so each document below
    // can break just one rule.
    const kavrel::SafeXml::Limits small { 64, 3, kavrel::SafeXml::maximumDepth, kavrel::SafeXml::maximumAttributes };
    auto accepted = [&] (const std::string& xml)
    { return kavrel::SafeXml::parse (xml.data(), xml.size(), small) != nullptr; };

    EXPECT_TRUE (accepted ("<a><b/><c/></a>"));
    // The root counts too: a, b and c make three, and d is the fourth.
    EXPECT_FALSE (accepted ("<a><b/><c/><d/></a>")) << "more elements than allowed";
    // Six bytes before the value, 55 in it and three after make 64; one more x makes 65.
    EXPECT_TRUE (accepted ("<a x=\"" + std::string (55, 'x') + "\"/>")) << "a document of exactly the size allowed";
    EXPECT_FALSE (accepted ("<a x=\"" + std::string (56, 'x') + "\"/>")) << "one byte beyond the size allowed";

    // The state's cap is far below the preset file's.
    const auto big = "<a x=\"" + std::string (300 * 1024, 'x') + "\"/>";
    // The document is 307209 bytes long, which lies between the two caps.
    EXPECT_EQ (kavrel::SafeXml::parse (big.data(), big.size(), kavrel::SafeXml::stateLimits), nullptr);
    EXPECT_NE (kavrel::SafeXml::parse (big.data(), big.size(), kavrel::SafeXml::presetFileLimits), nullptr);
}

TEST (SafeXml, WhatIsReadIsReadTheSameAfterJuceWritesItBack)
{
    // Tabs and line breaks written as character references, text split by comments and CDATA, and
    // blanks between elements are where a rewrite could easily change the content.
    const char* documents[] {
        "<a x=\"1\" y='&#9;t&#10;&#13;'>t<!-- c -->u<?p?>v<b/>  <c>&#13;w&#x1F3B8;</c>x<![CDATA[<y>]]>\r\n</a>",
        "<a>\n  <b/>\n  text\n  <c z=\"\xe3\x81\x82\"/>\n</a>",
    };

    for (const auto* text : documents)
    {
        const auto first = kavrel::SafeXml::parse (text);
        ASSERT_NE (first, nullptr) << text;
        // JUCE's own output goes through the same checks, so this also fails if the writer
        // produces something SafeXml refuses.
        const auto second = kavrel::SafeXml::parse (first->toString());
        ASSERT_NE (second, nullptr) << first->toString();
        // Passing false makes the order of attributes count as well.
        EXPECT_TRUE (second->isEquivalentTo (first.get(), false)) << first->toString() << "\nread back as\n"
                                                                  << second->toString();
    }
}

TEST (SafeXml, NumbersAreReadAsJuceReadsThemWithoutItsOverflow)
{
    struct Case
    {
        const char* text;
        double expected; // NaN: not a number anyone can use
    };

    // Reading stops at the first character that does not fit, so "2.5 Hz" gives 2.5, and text with
    // no number at all gives 0. The exponent 99999999999 does not fit in a 32-bit int; such input
    // must give NaN.
    const Case cases[] {
        { "2.5", 2.5 },
        { "  -7", -7.0 },
        { "+3", 3.0 },
        { "2.5 Hz", 2.5 },
        { ".5", 0.5 },
        { "1e3", 1000.0 },
        { "abc", 0.0 },
        { "", 0.0 },
        { "6666666666661.3e6666666666666116e0", std::nan ("") },
        { "1e99999999999", std::nan ("") },
    };

    for (const auto& c : cases)
    {
        const auto read = kavrel::SafeXml::readNumber (c.text);

        // NaN is unequal to itself, so an equality check could never pass for these rows.
        if (std::isnan (c.expected))
            EXPECT_TRUE (std::isnan (read)) << c.text << " read as " << read;
        else
            EXPECT_EQ (read, c.expected) << c.text;
    }

    // readNumber passes infinity and NaN on to its caller; turning them into a fallback is left to
    // toFiniteFloat, as the last check shows.
    EXPECT_TRUE (std::isinf (kavrel::SafeXml::readNumber ("inf")));
    EXPECT_TRUE (std::isnan (kavrel::SafeXml::readNumber ("nan")));
    EXPECT_EQ (kavrel::SafeXml::toFiniteFloat ("1e99999999999", -1.0f), -1.0f);
}
