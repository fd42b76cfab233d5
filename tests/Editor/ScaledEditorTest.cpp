/*
 * Checks how the plug-in window picks its opening size, scales its canvas and remembers the size
 * the user gave it. Each test sets up a fake display, opens an editor through the shared fixture
 * and compares pixel sizes derived from a 1080 x 560 design. A saved scale passes from one editor
 * to the next through Window.xml, so several tests destroy one editor before they look at the file
 * or open another. Whether a size change counts as the user's depends on the editor being on the
 * desktop. The last test covers the right-click menu and the setting it switches.
 */
#include "EditorTestSupport.h"
#include "SyntheticInput.h"

using kavrel::test::EditorProbe;
using kavrel::test::FakeDisplay;

namespace
{
    struct ScaledEditor : kavrel::test::EditorFixture
    {
        // A window on the desktop, as a host shows it: only then do size changes count as the
        // user's.
        static void putOnScreen (EditorProbe& editor)
        {
            editor.addToDesktop (0);
            editor.setVisible (true);
        }

        // The text is returned as written in the file, so a test can check the rounding too. A
        // missing file and one that does not parse both give "<no file>".
        juce::String savedScaleText() const
        {
            const auto xml = juce::XmlDocument::parse (home.windowFile());
            return xml != nullptr ? xml->getStringAttribute ("scale") : juce::String ("<no file>");
        }
    };

    // Large enough that no limit applies: 70 % of the width is 1792 px and 65 % of the height 936
    // px, both above the default 918 x 476.
    const juce::Rectangle<int> largeDisplay { 0, 0, 2560, 1440 };
}

TEST_F (ScaledEditor, OpensAt85PercentOnALargeDisplay)
{
    // The fake display has to exist before the editor opens, as the opening size is worked out
    // from it.
    FakeDisplay display (largeDisplay);
    auto editor = openEditor();

    // 1080 * 0.85 = 918 and 560 * 0.85 = 476.
    EXPECT_EQ (editor->getWidth(), 918);
    EXPECT_EQ (editor->getHeight(), 476);
    EXPECT_FALSE (editor->scaleLoaded);
    EXPECT_EQ (editor->baselineWidth, 918);
    EXPECT_FLOAT_EQ (editor->getCanvas().getTransform().mat00, 0.85f) << "canvas not scaled to the window";
    // The canvas keeps its design size whatever the window does; only its transform changes.
    // Layout code can therefore work in fixed coordinates.
    EXPECT_EQ (editor->getCanvas().getBounds(), (juce::Rectangle<int> { 0, 0, 1080, 560 }));

    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    // The limits are 50 % and 130 % of the design size: 540 x 280 and 1404 x 728.
    EXPECT_EQ (constrainer->getMinimumWidth(), 540);
    EXPECT_EQ (constrainer->getMinimumHeight(), 280);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1404);
    EXPECT_EQ (constrainer->getMaximumHeight(), 728);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1080.0 / 560.0);
    EXPECT_TRUE (editor->isResizable());
}

// Both ends of the range are accepted. A value outside it is dropped for the 85 % default and not
// moved to the nearest limit: 0.49 opens at 918 px, not at 540.
TEST_F (ScaledEditor, SavedScaleIsUsedOnlyWithin50To130Percent)
{
    struct Case
    {
        const char* file;
        int width, height;
        bool loaded;
    };

    // The tag name and further attributes do not matter, only "scale" does. Text that is no
    // number, a missing attribute, broken XML and a document type declaration all lead back to the
    // default.
    const Case cases[] = {
        { R"(<KavrelWindow scale="0.5"/>)", 540, 280, true },
        { R"(<KavrelWindow scale="1.3"/>)", 1404, 728, true },
        { R"(<KavrelWindow scale="0.49"/>)", 918, 476, false },
        { R"(<KavrelWindow scale="1.31"/>)", 918, 476, false },
        { R"(<AnyName other="2" scale="0.7"/>)", 756, 392, true },
        { R"(<KavrelWindow scale="big"/>)", 918, 476, false },
        { R"(<KavrelWindow/>)", 918, 476, false },
        { R"(<KavrelWindow scale="0.7">)", 918, 476, false },
        { "\x01\x02 not xml", 918, 476, false },
        { R"(<!DOCTYPE a [<!ENTITY x "y">]><KavrelWindow scale="0.7"/>)", 918, 476, false },
    };

    FakeDisplay display (largeDisplay);

    for (const auto& c : cases)
    {
        home.writeWindowFile (c.file);
        auto editor = openEditor();
        EXPECT_EQ (editor->getWidth(), c.width) << "width for Window.xml " << c.file;
        EXPECT_EQ (editor->getHeight(), c.height) << "height for Window.xml " << c.file;
        EXPECT_EQ (editor->scaleLoaded, c.loaded) << c.file;
    }
}

// The default scale may take 70 % of the display's width and 65 % of its height, a saved one 96 %
// and 90 %. The tighter limit decides, the other side follows from the 1080 : 560 ratio, and 540 x
// 280 is the floor.
TEST_F (ScaledEditor, SmallDisplaysLimitTheOpeningSize)
{
    struct Case
    {
        const char* what;
        juce::Rectangle<int> userArea;
        const char* file; // nullptr: no Window.xml
        int width, height;
    };

    // For example, 1200 * 0.7 = 840 px wide gives 840 * 560 / 1080 = 435.6, rounded to 436. On the
    // low display 600 * 0.65 = 390 px high gives 752 px across.
    const Case cases[] = {
        { "default scale, narrow display: 70 % of the width", { 0, 0, 1200, 1000 }, nullptr, 840, 436 },
        { "default scale, low display: 65 % of the height", { 0, 0, 1900, 600 }, nullptr, 752, 390 },
        { "saved scale: 96 % of the width", { 0, 0, 1400, 1000 }, R"(<KavrelWindow scale="1.3"/>)", 1344, 697 },
        { "saved scale: 90 % of the height", { 0, 0, 2000, 700 }, R"(<KavrelWindow scale="1.3"/>)", 1215, 630 },
        { "tiny display: never below 540 px", { 0, 0, 640, 400 }, nullptr, 540, 280 },
        { "tiny display with a saved scale", { 0, 0, 500, 300 }, R"(<KavrelWindow scale="1.0"/>)", 540, 280 },
    };

    for (const auto& c : cases)
    {
        // The file outlives each round, so a case without one has to delete it, or the scale of an
        // earlier case would be used.
        if (c.file != nullptr)
            home.writeWindowFile (c.file);
        else
            home.windowFile().deleteFile();

        FakeDisplay display (c.userArea);
        auto editor = openEditor();
        EXPECT_EQ (editor->getWidth(), c.width) << c.what;
        EXPECT_EQ (editor->getHeight(), c.height) << c.what;
    }
}

TEST_F (ScaledEditor, CanvasScaleFollowsTheWindow)
{
    FakeDisplay display (largeDisplay);
    auto editor = openEditor();

    editor->setSize (1404, 728);
    EXPECT_FLOAT_EQ (editor->getCanvas().getTransform().mat00, 1.3f) << "canvas scale at 130 %";
    EXPECT_FLOAT_EQ (editor->getCanvas().getTransform().mat11, 1.3f);

    // A host that ignores the aspect ratio: the smaller factor applies, the rest stays black.
    editor->setSize (1080, 1000);
    // The width allows 1080 / 1080 = 1.0 and the height 1000 / 560 = 1.79; the smaller one keeps
    // the whole canvas visible.
    EXPECT_FLOAT_EQ (editor->getCanvas().getTransform().mat00, 1.0f);

    const auto picture = editor->createComponentSnapshot (editor->getLocalBounds());
    EXPECT_EQ (picture.getPixelAt (4, 200).getARGB(), 0xFF0C0F16u) << "the canvas does not paint its surface";
    // At scale 1.0 the canvas ends at y = 560, so y = 900 lies in the strip below it.
    EXPECT_EQ (picture.getPixelAt (540, 900).getARGB(), 0xFF000000u) << "outside the canvas the window must be black";

    editor->setSize (540, 280);
    const auto onScreen = editor->getCanvas().getBoundsInParent();
    EXPECT_EQ (onScreen, (juce::Rectangle<int> { 0, 0, 540, 280 })) << "canvas does not fill the window at 50 %";
    EXPECT_EQ (editor->headerRowBounds.transformedBy (editor->getCanvas().getTransform()).getHeight(), 15)
        << "the 30 px header row must be 15 px high at 50 %";
}

// A size is saved only if the user changed it and it ends up different from the opening width. The
// inner scopes destroy each editor before the file is checked, so a save made while closing is
// included.
TEST_F (ScaledEditor, UserResizeIsRememberedAndNothingElse)
{
    FakeDisplay display (largeDisplay);

    {
        auto editor = openEditor();
        putOnScreen (*editor);
        editor->fitToDisplay();
        // Away from the opening width and back again: userResized is set, yet the final 918 px
        // equals the baseline, so there is nothing to save.
        editor->setSize (540, 280);
        editor->setSize (918, 476);
        EXPECT_TRUE (editor->userResized);
    }
    EXPECT_FALSE (home.windowFile().exists()) << "a window resized back to its opening width wrote Window.xml";

    {
        auto editor = openEditor();
        putOnScreen (*editor);
        editor->setSize (702, 364);
    }
    ASSERT_TRUE (home.windowFile().existsAsFile()) << "a user resize was not saved";
    // 702 / 1080 = 0.65.
    EXPECT_EQ (savedScaleText(), "0.65") << "saved scale is not width / 1080";
    const auto xml = juce::XmlDocument::parse (home.windowFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "KavrelWindow");
    EXPECT_EQ (xml->getNumAttributes(), 1);

    {
        auto editor = openEditor();
        EXPECT_TRUE (editor->scaleLoaded);
        EXPECT_EQ (editor->getWidth(), 702) << "saved scale not restored";
    }

    // Opening and closing without a resize leaves the file alone, even when the window had to
    // shrink to fit a small display.
    home.writeWindowFile (R"(<KavrelWindow scale="1.3"/>)");
    // The whole text is compared later, so even a rewrite with the same scale but another layout
    // would be noticed.
    const auto before = home.windowFile().loadFileAsString();
    {
        // At 1.3 the window would be 1404 px wide, but 96 % of this display is 960 px. The
        // shrinking is the editor's doing and must not replace the saved 1.3.
        FakeDisplay small ({ 0, 0, 1000, 600 });
        auto editor = openEditor();
        putOnScreen (*editor);
        editor->fitToDisplay();
        EXPECT_FALSE (editor->userResized);
    }
    EXPECT_EQ (home.windowFile().loadFileAsString(), before) << "Window.xml touched without a user resize";

    // Size changes of an editor that is not on screen are not the user's.
    {
        auto editor = openEditor();
        editor->setSize (600, 311);
        EXPECT_FALSE (editor->userResized);
    }
    EXPECT_EQ (home.windowFile().loadFileAsString(), before);
}

TEST_F (ScaledEditor, AnUnwritableSettingsFolderIsIgnored)
{
    FakeDisplay display (largeDisplay);

    // ~/.config (on Windows %APPDATA%\Morlo) is a file: the folder for Window.xml cannot be made.
    const auto config = home.settingsRoot();
    ASSERT_TRUE (config.replaceWithText ("not a folder"));

    {
        auto editor = openEditor();
        putOnScreen (*editor);
        editor->setSize (702, 364);
        // Shows that there was a size to save, so the unchanged file below is the result of a
        // failed write and not of a skipped one.
        EXPECT_TRUE (editor->userResized);
    }

    EXPECT_EQ (config.loadFileAsString(), "not a folder") << "the failed write damaged what was there";

    // A second editor shows that the failure leaves nothing behind that would disturb the next
    // opening.
    auto editor = openEditor();
    EXPECT_EQ (editor->getWidth(), 918) << "an editor after a failed write must open at the default size";
}

TEST_F (ScaledEditor, FitToDisplayShrinksAndKeepsTheAspect)
{
    FakeDisplay display (largeDisplay);
    auto editor = openEditor();
    // The editor is not on the desktop, so this does not count as the user's choice and the
    // baseline may still move with the fit.
    editor->setSize (1404, 728);

    {
        FakeDisplay small ({ 0, 0, 1000, 700 });
        editor->fitToDisplay();
    }

    // 70 % of 1000 px wide, 65 % of 700 px high: the width limit (700 px) wins.
    EXPECT_EQ (editor->getWidth(), 700);
    // 700 * 560 / 1080 = 362.96, rounded to 363. The height limit, 65 % of 700 = 455 px, would
    // have allowed a wider window.
    EXPECT_EQ (editor->getHeight(), 363);
    EXPECT_EQ (editor->baselineWidth, 700) << "baseline follows the fit before the user chose a size";
}

TEST_F (ScaledEditor, TheFirstTickFitsTheWindowOnlyOnceItShows)
{
    // A host builds the editor, and its timer runs, before the host attaches the view to a window.
    FakeDisplay display (largeDisplay);
    auto editor = openEditor();
    editor->setSize (1404, 728);
    // Replaces the large display only after the editor has opened, so the window is now too big
    // and the first effective tick has something to shrink.
    FakeDisplay small ({ 0, 0, 1000, 700 });

    kavrel::test::pumpMessages (300);
    EXPECT_EQ (editor->getBounds().getWidth(), 1404) << "the editor was resized before it was shown";
    // Ticks are not counted while the editor is off screen. Otherwise they could be used up before
    // the window shows.
    EXPECT_EQ (editor->scaleTicks, 0);

    putOnScreen (*editor);
    kavrel::test::pumpMessages (300);
    EXPECT_EQ (editor->getWidth(), 700) << "the first tick on screen did not fit the window to the display";
    EXPECT_GT (editor->scaleTicks, 0);
}

TEST_F (ScaledEditor, HostRescaleAndReparentingRestartTheScaleTicks)
{
    FakeDisplay display (largeDisplay);
    auto editor = openEditor();

    // Any value but zero will do here; it makes the reset visible.
    editor->scaleTicks = 5;
    editor->setScaleFactor (1.5f);
    EXPECT_EQ (editor->scaleTicks, 0) << "a host scale change must restart the scale ticks";
    EXPECT_FLOAT_EQ (editor->getTransform().mat00, 1.5f) << "host scale not applied to the editor";
    // Put back to 1 so that the second half starts without a host scale.
    editor->setScaleFactor (1.0f);

    editor->scaleTicks = 5;
    putOnScreen (*editor);
    EXPECT_EQ (editor->scaleTicks, 0) << "re-parenting onto a window must restart the scale ticks";
}

//==============================================================================
namespace
{
    // Builds the event by hand and passes it straight to mouseDown(), so no real pointer is
    // needed. The component is both the event's target and its origin, and the caller supplies the
    // time.
    juce::MouseEvent rightClickOn (juce::Component& component, juce::Time when)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto mods = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
        return { source,     { 2.0f, 2.0f }, mods, 1.0f,           0.0f, 0.0f, 0.0f, 0.0f,
                 &component, &component,     when, { 2.0f, 2.0f }, when, 1,    false };
    }
}

TEST_F (ScaledEditor, RightClickMenuSwitchesTheUpdateCheckWithoutUndo)
{
    FakeDisplay display (largeDisplay);
    auto editor = openEditor();
    putOnScreen (*editor);

    // A ValueTree is a handle to shared data, so this copy sees each later change to the settings.
    // The comparison below is for the same tree, not for equal contents.
    auto settings = processor.parameters.state;
    ASSERT_TRUE (editor->getSettingsTree() == settings) << "settings tree must be the parameter tree itself";
    // Starts from an empty history, so that canUndo() at the end can only report a step made by
    // the switch.
    processor.undoManager.clearUndoHistory();

    // The menu opens inside the canvas: as a new, visible child of it.
    auto menuShows = [&] (juce::Component& target, juce::Time when)
    {
        // A copy of the child list taken before the click; only a visible child missing from it
        // counts as the menu. The menu is dismissed before returning, so the next call starts
        // without one.
        const auto before = editor->getCanvas().getChildren();
        editor->mouseDown (rightClickOn (target, when));

        bool shown = false;
        for (auto* child : editor->getCanvas().getChildren())
            shown = shown || (! before.contains (child) && child->isVisible());

        juce::PopupMenu::dismissAllActiveMenus();
        return shown;
    };

    // The clicks are given times one second apart, so that they are separate clicks and not one
    // event seen twice.
    auto now = juce::Time::getCurrentTime();
    EXPECT_TRUE (menuShows (part<LabeledKnob> (*editor, "rate").slider, now)) << "right-click on a knob opened no menu";
    EXPECT_TRUE (menuShows (part<juce::ComboBox> (*editor, "type"), now + juce::RelativeTime (1.0)))
        << "right-click on the TYPE box";

    // A component can keep right-clicks for itself through this property. The same box showed the
    // menu a moment ago, so the property alone makes the difference.
    part<juce::ComboBox> (*editor, "type").getProperties().set (KavrelScaledEditor::handlesRightClickProperty, true);
    EXPECT_FALSE (menuShows (part<juce::ComboBox> (*editor, "type"), now + juce::RelativeTime (2.0)))
        << "a component that keeps right-clicks got the menu";

    const auto menu = editor->createContextMenu();
    // The iterator refers to the menu it walks through, so the menu is held in a local variable
    // and not passed as a temporary.
    juce::PopupMenu::MenuItemIterator items (menu);
    ASSERT_TRUE (items.next());
    const auto& item = items.getItem();
    EXPECT_EQ (item.text, kavrel::utf8 ("Check for updates（更新を確認する）"));
    EXPECT_EQ (item.itemID, 1);
    EXPECT_TRUE (item.isEnabled);
    EXPECT_TRUE (item.isTicked) << "item must be ticked while update checks are on";
    EXPECT_FALSE (items.next()) << "the menu has one item";

    // JUCE reports 0 when a menu is closed without a choice. The property must not even be created
    // then.
    editor->handleContextMenuResult (0);
    EXPECT_FALSE (settings.hasProperty (KavrelScaledEditor::updateCheckOffProperty)) << "dismissing changed the switch";

    editor->handleContextMenuResult (1);
    // The property stores "off", so an absent or false value means the checks are on and the item
    // is ticked.
    EXPECT_TRUE ((bool) settings.getProperty (KavrelScaledEditor::updateCheckOffProperty))
        << "choosing did not switch off";
    // The tick is set when the menu is built, so the new state shows only in a newly made menu.
    const auto offMenu = editor->createContextMenu();
    juce::PopupMenu::MenuItemIterator off (offMenu);
    ASSERT_TRUE (off.next());
    EXPECT_FALSE (off.getItem().isTicked) << "item ticked while update checks are off";

    editor->handleContextMenuResult (1);
    EXPECT_FALSE ((bool) settings.getProperty (KavrelScaledEditor::updateCheckOffProperty))
        << "choosing twice must restore";
    EXPECT_FALSE (processor.undoManager.canUndo()) << "the switch must not be an undo step";
}
