// The preset box of the plug-in's editor through the built bundle, as a user in a DAW meets it:
// the host opens the editor window, the real pointer clicks the box and a preset in its popup,
// the host saves the project, and a fresh instance restored from it opens a fresh editor.
// The plug-in's editor runs in the bundle's own copy of JUCE, so it is reached only through the
// X server: XTest for the pointer, the screen's pixels for what the box shows.
#include "HostHarness.h"
#include "XScreen.h"

#include <gtest/gtest.h>

using kavrel::test::HostHarness;
namespace xscreen = kavrel::test::xscreen;

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockLength = 512;

    // Design surface of the editor (px) and places on it. The preset box spans x 648..824 for a
    // 180 px title and keeps its right end for any title width; the popup lists one row per
    // preset below it, each as high as the box (30 px).
    constexpr int designWidth = 1080;
    const juce::Rectangle<int> boxTextArea { 700, 12, 120, 22 };
    const juce::Point<int> boxPoint { 780, 23 };
    constexpr int firstRowCentreY = 38 + 15;
    constexpr int rowHeight = 30;

    // Bottom right of the 1920 x 1080 test screen, away from where other windows open.
    const juce::Point<int> windowPosition { 1000, 600 };

    void runLoop (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

    // The host's window around the plug-in's editor.
    struct EditorWindow
    {
        explicit EditorWindow (juce::AudioPluginInstance& instance) : editor (instance.createEditorIfNeeded())
        {
            if (editor == nullptr)
                return;

            editor->setTopLeftPosition (windowPosition);
            editor->addToDesktop (0);
            editor->setVisible (true);
            runLoop (1000); // the plug-in attaches its view and settles its scale over five ticks
        }

        ~EditorWindow()
        {
            editor.reset();
            runLoop (200);
        }

        // Screen position of a design-surface point.
        juce::Point<int> toScreen (juce::Point<int> design) const
        {
            const auto scale = (double) editor->getWidth() / designWidth;
            return editor->getScreenPosition() + (design.toDouble() * scale).roundToInt();
        }

        void click (juce::Point<int> design)
        {
            const auto p = toScreen (design);
            xscreen::movePointer (p.x, p.y);
            runLoop (400); // a JUCE popup ignores a release within 250 ms of opening
            xscreen::clickLeftButton();
            runLoop (400);
        }

        // The pixels where the box shows its text, with the pointer out of the way.
        std::vector<std::uint32_t> boxPixels()
        {
            xscreen::movePointer (1, 1);
            runLoop (300);
            const auto topLeft = toScreen (boxTextArea.getTopLeft());
            const auto bottomRight = toScreen (boxTextArea.getBottomRight());
            return xscreen::grab (topLeft.x, topLeft.y, bottomRight.x - topLeft.x, bottomRight.y - topLeft.y);
        }

        std::unique_ptr<juce::AudioProcessorEditor> editor;
    };

    // Hands a .vstpreset file to the instance as a host does when the user picks it from its
    // preset list: through JUCE's VST 3 hosting, which reads it with the SDK's preset reader.
    bool loadVstPreset (juce::AudioPluginInstance& instance, const juce::File& file)
    {
        struct Loader : juce::ExtensionsVisitor
        {
            juce::MemoryBlock contents;
            bool loaded = false;

            void visitVST3Client (const VST3Client& client) override { loaded = client.setPreset (contents); }
        } loader;

        if (! file.loadFileAsData (loader.contents))
            return false;

        instance.getExtensions (loader);
        return loader.loaded;
    }

    std::unique_ptr<HostHarness> loadHarness()
    {
        juce::String error;
        auto harness = HostHarness::load (sampleRate, blockLength, error);
        EXPECT_NE (harness, nullptr) << error.toStdString();
        return harness;
    }
} // namespace

TEST (EditorPresetHost, APresetChosenInTheBoxIsShownAgainAfterTheProjectIsReopened)
{
    auto first = loadHarness();
    ASSERT_NE (first, nullptr);

    juce::MemoryBlock project;
    std::vector<std::uint32_t> shownAfterChoice;
    {
        EditorWindow window (first->getInstance());
        ASSERT_NE (window.editor, nullptr) << "the plug-in gave the host no editor";
        ASSERT_GT (window.editor->getWidth(), 0);

        const auto shownAtStart = window.boxPixels();
        ASSERT_FALSE (shownAtStart.empty()) << "could not read the screen";
        ASSERT_EQ (first->getText ("Type"), "Chorus") << "a fresh instance starts on Init";

        // The box, then the third row of its popup: "Soft Flanger" (factory preset 2).
        window.click (boxPoint);
        window.click ({ boxPoint.x, firstRowCentreY + 2 * rowHeight });

        EXPECT_EQ (first->getText ("Type"), "Flanger") << "choosing Soft Flanger in the box did not load it";
        EXPECT_EQ (first->getText ("Depth"), "60 %");
        shownAfterChoice = window.boxPixels();
        EXPECT_NE (shownAfterChoice, shownAtStart) << "the box still shows what it showed before the choice";

        project = first->getState();
    }

    first.reset();

    auto second = loadHarness();
    ASSERT_NE (second, nullptr);
    second->setState (project);
    runLoop (200);
    EXPECT_EQ (second->getText ("Type"), "Flanger") << "the restored instance lost the preset's settings";

    EditorWindow reopened (second->getInstance());
    ASSERT_NE (reopened.editor, nullptr);
    EXPECT_EQ (reopened.boxPixels(), shownAfterChoice)
        << "the fresh editor's preset box does not show the preset chosen before the project was saved";
}

TEST (EditorPresetHost, AFactoryPresetFileLoadedByTheHostShowsItsNameInTheBox)
{
    const juce::StringArray names { "Init", "Wide Chorus", "Soft Flanger", "Classic Phaser", "Tremolo" };
    const juce::StringArray types { "Chorus", "Chorus", "Flanger", "Phaser", "Tremolo" };

    // What the box shows once each preset was chosen in it.
    std::vector<std::vector<std::uint32_t>> shownWhenChosen;
    {
        auto reference = loadHarness();
        ASSERT_NE (reference, nullptr);
        EditorWindow window (reference->getInstance());
        ASSERT_NE (window.editor, nullptr);

        for (int row = 0; row < names.size(); ++row)
        {
            window.click (boxPoint);
            window.click ({ boxPoint.x, firstRowCentreY + row * rowHeight });
            ASSERT_EQ (reference->getText ("Type"), types[row]) << "row " << row << " of the box is not " << names[row];
            shownWhenChosen.push_back (window.boxPixels());
            ASSERT_FALSE (shownWhenChosen.back().empty()) << "could not read the screen";

            if (row > 0)
                EXPECT_NE (shownWhenChosen.back(), shownWhenChosen.front())
                    << names[row] << " looks like Init in the box";
        }
    }

    for (int i = 0; i < names.size(); ++i)
    {
        SCOPED_TRACE (names[i].toStdString());
        auto harness = loadHarness();
        ASSERT_NE (harness, nullptr);

        const auto file = juce::File (KAVREL_FACTORY_VSTPRESETS_DIR).getChildFile (names[i] + ".vstpreset");
        ASSERT_TRUE (loadVstPreset (harness->getInstance(), file))
            << "the host could not load " << file.getFullPathName();
        runLoop (200);
        EXPECT_EQ (harness->getText ("Type"), types[i]);

        EditorWindow window (harness->getInstance());
        ASSERT_NE (window.editor, nullptr);
        EXPECT_EQ (window.boxPixels(), shownWhenChosen[(size_t) i])
            << "the preset box does not show the loaded preset's name";
    }
}
