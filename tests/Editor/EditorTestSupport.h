#pragma once

#include "Common/Platform.h"
#include "Common/BilingualText.h"
#include "Editor/KavrelModAudioProcessorEditor.h"
#include "Processor/PresetTestSupport.h"
#include "SyntheticInput.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

// The first direct child of parent named name, or null.
inline juce::Component* childNamed (juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
        if (child->getName() == name)
            return child;

    return nullptr;
}

// The first descendant of root, depth first, whose component ID is id, or null.
inline juce::Component* findWithId (juce::Component& root, const juce::String& id)
{
    for (auto* child : root.getChildren())
    {
        if (child->getComponentID() == id)
            return child;

        if (auto* found = findWithId (*child, id))
            return found;
    }

    return nullptr;
}

// The part of root (the editor, usually) with the component ID id, as a T. A part that is missing
// or of another type throws, which fails the test with the ID in its message.
template <typename T = juce::Component>
T& part (juce::Component& root, const juce::String& id)
{
    if (auto* found = dynamic_cast<T*> (findWithId (root, id)))
        return *found;

    throw std::logic_error ("no part with the component ID \"" + id.toStdString() + "\" of the type asked for");
}

// The visible alert windows on the desktop whose title is title.
inline int countAlerts (const juce::String& title)
{
    int count = 0;
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
            if (alert->getName() == title && alert->isVisible())
                ++count;

    return count;
}

namespace kavrel::test
{
    // HOME in a folder of this process's own for one test: CTest runs the cases of this binary
    // in parallel, and Window.xml lives under HOME.
    //
    // On Windows the per-user folder is the shell's %APPDATA%, not under HOME (the Windows tests
    // run in a scratch Wine prefix, and the editor tests one at a time): the editor's settings
    // there are removed before and after each test.
    class ScratchHome
    {
    public:
        ScratchHome()
        {
#if JUCE_WINDOWS
            settingsRoot().deleteRecursively();
#endif

            if (const auto* old = std::getenv ("HOME"))
                previous = old;

            auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                               .getChildFile ("kavrel-editor-XXXXXX")
                               .getFullPathName()
                               .toStdString();

            if (mkdtemp (pattern.data()) == nullptr)
                std::abort();

            folder = juce::File (juce::String (pattern));
            setenv ("HOME", pattern.c_str(), 1);
        }

        ~ScratchHome()
        {
#if JUCE_WINDOWS
            settingsRoot().deleteRecursively();
#endif
            setenv ("HOME", previous.c_str(), 1);
            folder.deleteRecursively();
        }

        const juce::File& get() const { return folder; }

        // The folder that holds the editor's settings folder: the user's ~/.config, on Windows
        // the manufacturer's folder in %APPDATA% (%APPDATA% itself is the shell's and stays).
#if JUCE_WINDOWS
        juce::File settingsRoot() const { return kavrel::platform::getUserDataFolder().getParentDirectory(); }
#else
        juce::File settingsRoot() const { return folder.getChildFile (".config"); }
#endif

        // Where the editor keeps its window settings, found as the editor finds it.
        juce::File windowFile() const { return kavrel::platform::getWindowSettingsFile(); }

        void writeWindowFile (const juce::String& text) const
        {
            kavrel::platform::createFolder (windowFile().getParentDirectory());
            windowFile().replaceWithText (text);
        }

    private:
        std::string previous;
        juce::File folder;
    };

    // Makes JUCE see a single display with this user area (logical px) for one test.
    class FakeDisplay
    {
    public:
        explicit FakeDisplay (juce::Rectangle<int> userArea)
        {
            auto& displays = getDisplays();
            saved = displays.displays;

            juce::Displays::Display display;
            display.totalArea = userArea;
            display.userArea = userArea;
            display.isMain = true;
            display.scale = 1.0;
            display.dpi = 96.0;
            displays.displays.clearQuick();
            displays.displays.add (display);
        }

        ~FakeDisplay() { getDisplays().displays = saved; }

    private:
        static juce::Displays& getDisplays()
        {
            return const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());
        }

        juce::Array<juce::Displays::Display> saved;
    };

    // The editor with its protected parts in reach.
    class EditorProbe : public KavrelModAudioProcessorEditor
    {
    public:
        using KavrelModAudioProcessorEditor::KavrelModAudioProcessorEditor;

        using KavrelModAudioProcessorEditor::baselineWidth;
        using KavrelModAudioProcessorEditor::getSettingsTree;
        using KavrelModAudioProcessorEditor::layoutContent;
        using KavrelModAudioProcessorEditor::paintContent;
        using KavrelModAudioProcessorEditor::scaleLoaded;
        using KavrelModAudioProcessorEditor::scaleTicks;
        using KavrelModAudioProcessorEditor::timerTick;
        using KavrelModAudioProcessorEditor::userResized;
    };

    // A fresh processor whose user preset file lies in the scratch home.
    struct EditorFixture : public ::testing::Test
    {
        ScratchHome home;
        KavrelModAudioProcessor processor { home.get().getChildFile ("UserPresets.xml") };

        std::unique_ptr<EditorProbe> openEditor() { return std::make_unique<EditorProbe> (processor); }
    };

    // The plug-in's editor as a host shows it: made by a fresh processor (whose user preset file
    // lies in a scratch folder) and put on the (Xvfb) desktop in a window of its own, in front, for
    // the cases that drive it through its window. SetUp opens it, TearDown closes what is still
    // open over it and then the window; derived fixtures set up the environment the editor reads
    // as members, which are in place before SetUp.
    struct EditorWindowFixture : public ::testing::Test
    {
        // How long a window just opened is left to the message loop before a case drives it: the
        // X server maps it and hands it the input focus, the first paint and two editor ticks
        // (66 ms) are done. One time for every case, the longer of the two the keyboard and the
        // mouse cases had (150 and 100 ms): the keyboard cases begin with focus moves, which a
        // window still without the server's focus turns down; the mouse cases, run again and
        // again under load, fail no more often with it and take 50 ms longer a window.
        static constexpr int settleMilliseconds = 150;

        // Where the processor keeps its user presets, given the scratch folder.
        using PresetFileIn = juce::File (*) (const ScratchFolder&);

        static juce::File userPresetFileIn (const ScratchFolder& folder) { return folder.presetFile(); }

        explicit EditorWindowFixture (PresetFileIn presetFileIn = &userPresetFileIn)
            : presetFile (presetFileIn (scratch))
        {}

        void SetUp() override { open(); }
        void TearDown() override { close(); }

        void open()
        {
            editorHolder.reset (p.createEditorIfNeeded());
            editor = dynamic_cast<KavrelModAudioProcessorEditor*> (editorHolder.get());
            ASSERT_NE (editor, nullptr) << "the processor did not create the plug-in's editor";
            editor->setTopLeftPosition (40, 40);
            editor->addToDesktop (0);
            editor->setVisible (true);
            SyntheticInput::bringToForeground (*editor);
            pumpMessages (settleMilliseconds);
        }

        void close()
        {
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            juce::PopupMenu::dismissAllActiveMenus();
            pumpMessages (50);
            editorHolder.reset();
            editor = nullptr;
            pumpMessages (20);
        }

        // A new window of the same processor, as when the host closes and opens the editor.
        void reopen()
        {
            close();
            open();
        }

        // Enough for one 66 ms editor tick.
        static void waitOneTick() { pumpMessages (80); }

        // A control takes the keyboard focus only while its window has the system's focus, which
        // a bare Xvfb now and then withholds for a moment: ask until the window has it.
        void ensureWindowHasTheSystemFocus()
        {
            for (int attempt = 0; attempt < 20 && ! editor->getPeer()->isFocused(); ++attempt)
            {
                editor->getPeer()->grabFocus();
                pumpMessages (50);
            }
        }

        // A key press through the window; whether a component used it.
        bool pressKey (const juce::KeyPress& key)
        {
            const auto used = SyntheticInput::key (*editor, key);
            pumpMessages();
            return used;
        }

        // The editor's parts, found by their component IDs.
        juce::TextButton& button (const char* id) const { return part<juce::TextButton> (*editor, id); }
        juce::ComboBox& choiceBox (const char* id) const { return part<juce::ComboBox> (*editor, id); }

        ScratchFolder scratch;
        juce::File presetFile;
        std::unique_ptr<KavrelModAudioProcessor> processor = std::make_unique<KavrelModAudioProcessor> (presetFile);
        KavrelModAudioProcessor& p = *processor;
        std::unique_ptr<juce::AudioProcessorEditor> editorHolder;
        KavrelModAudioProcessorEditor* editor = nullptr;
    };
}
