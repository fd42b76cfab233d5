// Every Japanese text of the editor must draw with real glyphs on any machine: the editor's
// default typeface is the one embedded in the plug-in, and it must cover every character shown.
#include "EditorTestSupport.h"

#include "Editor/EditorFont.h"

namespace
{
    // A character the typeface has no glyph for draws as its missing-glyph shape.
    juce::String outlineOf (juce::Typeface& typeface, juce::juce_wchar c)
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        typeface.getGlyphPositions (juce::String::charToString (c), glyphs, offsets);

        juce::Path path;
        if (! glyphs.isEmpty())
            typeface.getOutlineForGlyph (glyphs.getFirst(), path);

        return path.toString();
    }

    // The characters of text that would draw as the missing-glyph box.
    juce::String missingGlyphs (juce::Typeface& typeface, const juce::String& text)
    {
        const auto missingShape = outlineOf (typeface, (juce::juce_wchar) 0x10FFFD);
        juce::String missing;

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();

            if (! juce::CharacterFunctions::isWhitespace (c) && outlineOf (typeface, c) == missingShape)
                missing << juce::String::charToString (c);
        }

        return missing;
    }

    // Every tooltip set on the component or anything inside it.
    void collectTooltips (juce::Component& component, juce::StringArray& tooltips)
    {
        if (auto* client = dynamic_cast<juce::SettableTooltipClient*> (&component))
            if (client->getTooltip().isNotEmpty())
                tooltips.addIfNotAlreadyThere (client->getTooltip());

        for (auto* child : component.getChildren())
            collectTooltips (*child, tooltips);
    }

    struct JapaneseText : kavrel::test::EditorFixture
    {
    };
}

TEST_F (JapaneseText, DefaultFontIsTheEmbeddedTypefaceInEveryStyle)
{
    auto editor = openEditor();

    for (auto style : { juce::Font::plain, juce::Font::bold })
    {
        const juce::Font font (12.0f, style);
        auto typeface = font.getTypefacePtr();
        ASSERT_NE (typeface, nullptr);
        EXPECT_EQ (typeface->getName(), "IPAPGothic") << "the editor's default font is not the embedded one (style " << style << ")";
    }
}

TEST_F (JapaneseText, EveryTooltipPairAndMenuTextHasRealGlyphs)
{
    auto editor = openEditor();
    auto typeface = juce::Font (12.0f).getTypefacePtr();
    ASSERT_NE (typeface, nullptr);
    ASSERT_EQ (missingGlyphs (*typeface, kavrel::utf8 ("日本")), "") << "the check itself finds no glyphs";
    ASSERT_NE (missingGlyphs (*typeface, juce::String::charToString ((juce::juce_wchar) 0x10FFFE)), "")
        << "the check cannot tell a missing glyph";

    juce::StringArray texts;
    collectTooltips (*editor, texts);
    EXPECT_GE (texts.size(), 10) << "tooltips of the controls missing";

    for (const auto& pair : kavrel::texts::all)
    {
        texts.add (pickText (pair, false));
        texts.add (bothTexts (pair));
        texts.add (slashText (pair));
    }

    const auto itemsMenu = editor->createContextMenu();

    juce::PopupMenu::MenuItemIterator items (itemsMenu);
    ASSERT_TRUE (items.next());
    texts.add (items.getItem().text);
    texts.add (kavrel::utf8 ("—°→±★（）／＋"));

    for (const auto& text : texts)
        EXPECT_EQ (missingGlyphs (*typeface, text), "") << "characters without a glyph in: " << text;
}

TEST_F (JapaneseText, MenuTextDrawsInk)
{
    auto editor = openEditor();
    const auto itemsMenu = editor->createContextMenu();
    juce::PopupMenu::MenuItemIterator items (itemsMenu);
    ASSERT_TRUE (items.next());

    juce::Image image (juce::Image::ARGB, 400, 30, true);
    {
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (16.0f));
        g.drawText (items.getItem().text.fromFirstOccurrenceOf (kavrel::utf8 ("（"), false, false), image.getBounds(),
                    juce::Justification::centredLeft, false);
    }

    int ink = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ink += image.getPixelAt (x, y).getAlpha() > 128 ? 1 : 0;

    EXPECT_GT (ink, 100) << "the Japanese part of the menu text drew nothing";
}
