// Every Japanese text of the editor must draw with real glyphs on any machine: the editor's
// default typeface is the one embedded in the plug-in, and it must cover every character shown.
#include "EditorTestSupport.h"

#include "Editor/EditorFont.h"

#include <cstdlib>
#include <limits>

namespace
{
    // A character the typeface has no glyph for draws as its missing-glyph shape.
    juce::String outlineOf (juce::Typeface& typeface, juce::juce_wchar c)
    {
        // Positions are filled in along with the glyphs but play no part here: only the shape of
        // the first glyph is compared.
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        typeface.getGlyphPositions (juce::String::charToString (c), glyphs, offsets);

        // The path stays empty when the typeface returns no glyph at all, so a missing character
        // gives either a box or an empty outline. Both are turned into plain strings that can be
        // compared.
        juce::Path path;
        if (! glyphs.isEmpty())
            typeface.getOutlineForGlyph (glyphs.getFirst(), path);

        return path.toString();
    }

    // The characters of text that would draw as the missing-glyph box.
    juce::String missingGlyphs (juce::Typeface& typeface, const juce::String& text)
    {
        // The reference is taken from the same typeface by asking for a private-use code point.
        // Whatever comes back, a box or nothing, then stands for a missing character; a typeface
        // with a real glyph at that code point would defeat the comparison.
        const auto missingShape = outlineOf (typeface, (juce::juce_wchar) 0x10FFFD);
        juce::String missing;

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            // Reads one whole code point and moves past it, which is why the loop header has no
            // step of its own.
            const auto c = p.getAndAdvance();

            // A space has an empty outline too. In a typeface that draws nothing for a missing
            // glyph it would equal the reference, so whitespace is left out.
            if (! juce::CharacterFunctions::isWhitespace (c) && outlineOf (typeface, c) == missingShape)
                missing << juce::String::charToString (c);
        }

        return missing;
    }

    // Every tooltip set on the component or anything inside it.
    void collectTooltips (juce::Component& component, juce::StringArray& tooltips)
    {
        // A component that is no tooltip client fails the cast and adds nothing, but its children
        // are still visited below. Equal tooltips are kept once, so the size of the list counts
        // distinct texts.
        if (auto* client = dynamic_cast<juce::SettableTooltipClient*> (&component))
            if (client->getTooltip().isNotEmpty())
                tooltips.addIfNotAlreadyThere (client->getTooltip());

        for (auto* child : component.getChildren())
            collectTooltips (*child, tooltips);
    }

    struct JapaneseText : kavrel::test::EditorFixture
    {};
}

TEST_F (JapaneseText, DefaultFontIsTheEmbeddedTypefaceInEveryStyle)
{
    auto editor = openEditor();

    for (auto style : { juce::Font::plain, juce::Font::bold })
    {
        // The font names no typeface, so it resolves to the default while the editor is open. Bold
        // is asked for separately because a style can resolve to a typeface of its own.
        const juce::Font font (12.0f, style);
        auto typeface = font.getTypefacePtr();
        ASSERT_NE (typeface, nullptr);
        EXPECT_EQ (typeface->getName(), "IPAPGothic")
            << "the editor's default font is not the embedded one (style " << style << ")";
    }
}

TEST_F (JapaneseText, EveryTooltipPairAndMenuTextHasRealGlyphs)
{
    auto editor = openEditor();
    auto typeface = juce::Font (12.0f).getTypefacePtr();
    ASSERT_NE (typeface, nullptr);
    // Two checks of the checker come first: common characters must count as present, and U+10FFFE,
    // a different code point from the reference, as missing. Without the second, a missingGlyphs
    // that always returned nothing would let the whole test pass.
    ASSERT_EQ (missingGlyphs (*typeface, kavrel::utf8 ("日本")), "") << "the check itself finds no glyphs";
    ASSERT_NE (missingGlyphs (*typeface, juce::String::charToString ((juce::juce_wchar) 0x10FFFE)), "")
        << "the check cannot tell a missing glyph";

    juce::StringArray texts;
    collectTooltips (*editor, texts);
    // Counted before the other texts join the list, so that a walk that finds no tooltips fails
    // here instead of passing the final loop with too little to check.
    EXPECT_GE (texts.size(), 10) << "tooltips of the controls missing";

    for (const auto& pair : kavrel::texts::all)
    {
        texts.add (pickText (pair, false));
        texts.add (bothTexts (pair));
        texts.add (slashText (pair));
    }

    // The iterator walks the items of the menu it is given, so the menu is kept in a local that
    // outlives it.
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
        // The inner scope ends the Graphics before the pixels are read, so that all drawing has
        // reached the image.
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (16.0f));
        g.drawText (items.getItem().text.fromFirstOccurrenceOf (kavrel::utf8 ("（"), false, false), image.getBounds(),
                    juce::Justification::centredLeft, false);
    }

    // The image starts fully transparent, so any pixel more than half opaque comes from the text.
    // A box would count as ink as well; telling boxes from glyphs is left to the menu test further
    // down.
    int ink = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ink += image.getPixelAt (x, y).getAlpha() > 128 ? 1 : 0;

    EXPECT_GT (ink, 100) << "the Japanese part of the menu text drew nothing";
}

namespace
{
    // Largest difference of the three colour channels.
    int colourDistance (juce::Colour a, juce::Colour b)
    {
        // Colours (10, 200, 30) and (15, 180, 30) differ by 5, 20 and 0, which gives 20. Alpha is
        // ignored.
        return juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                           std::abs (a.getBlue() - b.getBlue()));
    }

    // An item of the menu drawn as the menu's look and feel draws it, on the menu's background.
    juce::Image drawMenuItem (juce::LookAndFeel& lookAndFeel, juce::Rectangle<int> size,
                              const juce::PopupMenu::Item& item, const juce::String& text, bool highlighted)
    {
        juce::Image image (juce::Image::ARGB, size.getWidth(), size.getHeight(), true);
        juce::Graphics g (image);
        // The background goes down first because the soft edges of the glyphs blend with it; on a
        // transparent image they would not match the menu's pixels.
        g.fillAll (lookAndFeel.findColour (juce::PopupMenu::backgroundColourId));
        lookAndFeel.drawPopupMenuItem (g, image.getBounds(), false, item.isEnabled, highlighted, item.isTicked, false,
                                       text, {}, nullptr, nullptr);
        return image;
    }
}

// The Japanese part of the item in the menu the editor itself opens on a right-click: real glyphs
// of the embedded typeface where the text stands, not the missing-glyph shape (a box, or nothing
// at all with GDI on Windows).
TEST_F (JapaneseText, TheEditorsOwnMenuShowsRealJapaneseGlyphs)
{
    auto editor = openEditor();
    editor->addToDesktop (0);
    editor->setVisible (true);
    juce::Desktop::setMousePosition ({ 4000, 4000 }); // no item under the pointer

    auto& canvas = editor->getCanvas();
    // The menu is recognised as the visible child the canvas did not have before the click, so
    // this list must be taken before mouseDown.
    const auto before = canvas.getChildren();
    const auto when = juce::Time::getCurrentTime();
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto rightButton = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
    editor->mouseDown ({ source,
                         { 2.0f, 2.0f },
                         rightButton,
                         1.0f,
                         0.0f,
                         0.0f,
                         0.0f,
                         0.0f,
                         editor.get(),
                         editor.get(),
                         when,
                         { 2.0f, 2.0f },
                         when,
                         1,
                         false });

    juce::Component* menuWindow = nullptr;
    for (auto* child : canvas.getChildren())
        if (! before.contains (child) && child->isVisible())
            menuWindow = child;

    ASSERT_NE (menuWindow, nullptr) << "a right-click on the editor opened no menu";

    juce::Component* itemComponent = nullptr;
    // Children of 12 px or less are not taken for an item. If several are taller, the last one
    // wins.
    for (auto* child : menuWindow->getChildren())
        if (child->isVisible() && child->getHeight() > 12)
            itemComponent = child;

    ASSERT_NE (itemComponent, nullptr) << "the menu shows no item";
    const auto itemArea = itemComponent->getBounds();
    // Taken at scale 1 and cut to the item, so that pixel (x, y) here is pixel (x, y) in the
    // drawings made below. It has to happen before the menu is dismissed, because the window and
    // its item component must not be used after that.
    const auto picture =
        menuWindow->createComponentSnapshot (menuWindow->getLocalBounds(), true, 1.0f).getClippedImage (itemArea);
    auto& lookAndFeel = itemComponent->getLookAndFeel();
    juce::PopupMenu::dismissAllActiveMenus();

    const auto menu = editor->createContextMenu();
    juce::PopupMenu::MenuItemIterator items (menu);
    ASSERT_TRUE (items.next());
    const auto item = items.getItem();
    const auto japanese = item.text.fromFirstOccurrenceOf (kavrel::utf8 ("（"), false, false)
                              .upToLastOccurrenceOf (kavrel::utf8 ("）"), false, false);
    ASSERT_EQ (japanese, kavrel::utf8 ("更新を確認する"));

    // The same item with every Japanese character replaced by one the typeface has no glyph for.
    auto boxesText = item.text;
    // The loop reads the untouched extract while the full text changes, so each replacement keeps
    // the number of characters and leaves the rest of the item as it was.
    for (auto p = japanese.getCharPointer(); ! p.isEmpty();)
        boxesText = boxesText.replace (juce::String::charToString (p.getAndAdvance()),
                                       juce::String::charToString ((juce::juce_wchar) 0x10FFFD));

    const auto sized = juce::Rectangle<int> (itemArea.getWidth(), itemArea.getHeight());
    const auto boxes = drawMenuItem (lookAndFeel, sized, item, boxesText, false);

    // The menu's own drawing of the item, highlighted or not, as the look and feel draws it.
    const auto expected = [&]
    {
        // The open menu may show the item highlighted or not, so both are drawn and the one with
        // fewer differing pixels is kept. On a tie the plain drawing stays, since only a smaller
        // count replaces it.
        int bestMismatches = std::numeric_limits<int>::max();
        juce::Image best;

        for (auto highlighted : { false, true })
        {
            auto candidate = drawMenuItem (lookAndFeel, sized, item, item.text, highlighted);
            int mismatches = 0;

            for (int y = 0; y < sized.getHeight(); ++y)
                for (int x = 0; x < sized.getWidth(); ++x)
                    mismatches += colourDistance (picture.getPixelAt (x, y), candidate.getPixelAt (x, y)) > 32 ? 1 : 0;

            if (mismatches < bestMismatches)
            {
                bestMismatches = mismatches;
                best = candidate;
            }
        }

        return best;
    }();

    // The Japanese glyph area: the columns where the real glyphs and the missing-glyph shapes differ.
    int left = sized.getWidth(), right = -1;
    // The limits start crossed, at the width and at -1, so if no pixel differs they stay crossed
    // and the assertion below fails. Differences in columns 40 to 95 give left 40 and right 95.
    for (int x = 0; x < sized.getWidth(); ++x)
        for (int y = 0; y < sized.getHeight(); ++y)
            if (colourDistance (expected.getPixelAt (x, y), boxes.getPixelAt (x, y)) > 64)
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x);
            }

    ASSERT_LT (left, right)
        << "the menu's font draws the Japanese characters as it draws a character it has no glyph for";

    // Sampled near the right edge of the shown item itself, so that ink is measured against the
    // background actually drawn, highlighted or not.
    const auto background = picture.getPixelAt (sized.getWidth() - 2, sized.getHeight() / 2);
    int ink = 0, unlikeExpected = 0, unlikeBoxes = 0, pixels = 0;

    for (int x = left; x <= right; ++x)
        for (int y = 0; y < sized.getHeight(); ++y)
        {
            const auto shown = picture.getPixelAt (x, y);
            ++pixels;
            ink += colourDistance (shown, background) > 96 ? 1 : 0;
            unlikeExpected += colourDistance (shown, expected.getPixelAt (x, y)) > 32 ? 1 : 0;
            unlikeBoxes += colourDistance (shown, boxes.getPixelAt (x, y)) > 64 ? 1 : 0;
        }

    // Seven characters must leave more than 12 pixels of ink each on average, 84 in all. At most
    // one pixel in 50 may differ from the expected drawing, so an area of 2000 pixels allows 40,
    // and more than a third as many pixels as there is ink must differ from the boxes.
    EXPECT_GT (ink, 7 * 12) << "the Japanese part of the menu item drew (almost) no ink";
    EXPECT_LE (unlikeExpected * 50, pixels) << "the menu's Japanese text is not the embedded typeface's glyphs";
    EXPECT_GT (unlikeBoxes, ink / 3) << "the menu's Japanese text looks like the missing-glyph shapes";
}
