// The plug-in's editor through the built bundle, as a DAW shows it: JUCE's hosting asks the edit
// controller for its view (IPlugView), attaches it to a native window under Xvfb with a plug
// frame that offers the host's run loop, resizes it through checkSizeConstraint and onSize, and
// removes and releases it when the window closes.
#include "HostHarness.h"
#include "X11TestAtoms.h"

#include <gtest/gtest.h>

#include <cstdlib>

using kavrel::test::HostHarness;

namespace
{
    // Before main() opens JUCE's display.
    const bool windowManagerAtoms = kavrel::test::createWindowManagerAtoms();

    // HOME in a folder of this test's own: the editor keeps its window scale under HOME.
    struct ScratchHome
    {
        ScratchHome()
        {
            previous = std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "";
            folder = juce::File::createTempFile ("kavrel-host-editor");
            folder.createDirectory();
            setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
#if JUCE_WINDOWS
            windowFile().deleteFile();
#endif
        }

        ~ScratchHome()
        {
#if JUCE_WINDOWS
            windowFile().deleteFile();
#endif
            setenv ("HOME", previous.c_str(), 1);
            folder.deleteRecursively();
        }

#if JUCE_WINDOWS
        // On Windows the per-user folder is the shell's %APPDATA%, not under HOME (the Windows
        // tests run in a scratch Wine prefix); the file is removed before and after the test.
        juce::File windowFile() const
        {
            return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                .getChildFile ("Morlo/KAVREL MOD Free/Window.xml");
        }
#else
        juce::File windowFile() const { return folder.getChildFile (".config/Morlo/KAVREL MOD Free/Window.xml"); }
#endif

        std::string previous;
        juce::File folder;
    };

    // A host window holding the plug-in's editor.
    struct HostWindow : juce::Component
    {
        explicit HostWindow (juce::AudioProcessorEditor& editorToShow) : editor (editorToShow)
        {
            setSize (editor.getWidth(), editor.getHeight());
            addAndMakeVisible (editor);
            addToDesktop (0);
            setVisible (true);
        }

        ~HostWindow() override { removeChildComponent (&editor); }

        juce::AudioProcessorEditor& editor;
    };

    // Lets the host's message loop run: the plug-in's timers and repaints go through it.
    void pumpMessages (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }
}

TEST (EditorThroughHost, OpensAttachesResizesWithinLimitsAndCloses)
{
    ASSERT_TRUE (windowManagerAtoms) << "no X display: run the host tests under Xvfb";
    ScratchHome home;

    juce::String error;
    auto harness = HostHarness::load (48000.0, 512, error);
    ASSERT_NE (harness, nullptr) << error;
    auto& instance = harness->getInstance();

    ASSERT_TRUE (instance.hasEditor());

    // Shown and closed without a resize: the window scale is not written.
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr) << "the plug-in gave the host no view";
        auto window = std::make_unique<HostWindow> (*editor);
        pumpMessages (400);
        window.reset();
        editor.reset();
        pumpMessages (50);
    }

    EXPECT_FALSE (home.windowFile().exists()) << "a view that was never resized wrote its scale";

    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr) << "the plug-in gave the host no view";
        EXPECT_EQ (editor->getWidth(), 918) << "view does not open at the default size";
        EXPECT_EQ (editor->getHeight(), 476);

        auto window = std::make_unique<HostWindow> (*editor);
        pumpMessages (400);
        EXPECT_TRUE (editor->isShowing());
        EXPECT_EQ (editor->getWidth(), 918) << "the plug-in changed its size after attaching";

        // Beyond the limits: the plug-in's constraint keeps 130 % at the design's aspect ratio.
        editor->setSize (2000, 2000);
        pumpMessages (100);
        EXPECT_LE (editor->getWidth(), 1404) << "view grew past 130 %";
        EXPECT_LE (editor->getHeight(), 728) << "view grew past 130 %";
        EXPECT_NEAR ((double) editor->getWidth() / editor->getHeight(), 1080.0 / 560.0, 0.01) << "aspect ratio lost";

        editor->setSize (100, 100);
        pumpMessages (100);
        EXPECT_GE (editor->getWidth(), 540) << "view shrank below 50 %";
        EXPECT_GE (editor->getHeight(), 280) << "view shrank below 50 %";

        editor->setSize (702, 364);
        pumpMessages (200);
        EXPECT_EQ (editor->getWidth(), 702) << "a size within the limits was refused";
        EXPECT_EQ (editor->getHeight(), 364);

        window.reset();
        editor.reset();
        pumpMessages (100);
    }

    ASSERT_TRUE (home.windowFile().existsAsFile()) << "the resized window's scale was not kept";
    const auto xml = juce::XmlDocument::parse (home.windowFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("scale"), "0.65");

    // A second view opens at the kept scale and closes again without a window.
    std::unique_ptr<juce::AudioProcessorEditor> again (instance.createEditorIfNeeded());
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (again->getWidth(), 702) << "the kept scale was not used";
    again.reset();
    pumpMessages (50);
}
