#pragma once

#include "Common/AccessibleControls.h"
#include "KavrelHelpButton.h"
#include "KavrelScaledEditor.h"
#include "LabeledKnob.h"
#include "LevelMeter.h"
#include "ModGraph.h"
#include "ModLookAndFeel.h"
#include "PresetComboBox.h"
#include "PresetPanel.h"

#include "Processor/KavrelModAudioProcessor.h"

// The plug-in's editor: a header row (title, undo/redo, links, presets, A/B), the modulation
// graph and level meter, the "MOD" panel with this edition's controls and the "SHAPE  -  PRO"
// panel with the locked controls of the Pro edition, all on the 1080 x 560 design surface.
//
// Its parts are private; each carries a component ID by which tests and tools find it:
// - the header: "undo", "redo", "products", "howTo", "getPro", "prev", "presetBox", "next",
//   "presets" (the browser's grid button), "a", "b", "copy", "init";
// - the controls by their setting ids (kavrel::ids): the boxes "type", "sync", "shape",
//   "stages" with their captions "typeLabel", "syncLabel", "shapeLabel", "stagesLabel", the
//   knobs (LabeledKnob) "rate", "depth", "mix", "feedback", "stereo", "locut";
// - "modHeader", "proHeader", "graph" (ModGraph), "meter" (LevelMeter);
// - on the editor itself, off the canvas: "presetPanel" (PresetPanel), "focusRing",
//   "tooltipWindow".
// [message thread]
class KavrelModAudioProcessorEditor : public KavrelScaledEditor
{
public:
    explicit KavrelModAudioProcessorEditor (KavrelModAudioProcessor&);
    ~KavrelModAudioProcessorEditor() override;

    // Accent of the MOD panel for effect type index t (below 0 as the first type, beyond the
    // last as the last).
    static juce::Colour typeAccentColour (int typeIndex);

    // Width reserved for the painted title "KAVREL MOD Free" (px, measured with the font it is
    // painted with).
    static int titleWidth();

    // Where every child of the design surface goes (design px); computed from the title width
    // alone, so it can be checked without a font.
    struct Layout
    {
        juce::Rectangle<int> undo, redo, products, howTo, getPro;
        juce::Rectangle<int> prev, presetBox, next, presets, a, b, copy, init;
        juce::Rectangle<int> modPanel, modHeader, typeLabel, typeBox, rate, depth, mix;
        juce::Rectangle<int> proPanel, proHeader, feedback, stereo, loCut;
        juce::Rectangle<int> syncLabel, syncBox, shapeLabel, shapeBox, stagesLabel, stagesBox;
        juce::Rectangle<int> graph, meter;
    };

    static Layout computeLayout (int titleWidthPx);

    // Design-surface areas (px).
    static inline const juce::Rectangle<int> headerRowBounds { 12, 8, 1056, 30 };
    static inline const juce::Rectangle<int> graphBounds { 12, 52, 938, 296 };
    static inline const juce::Rectangle<int> meterBounds { 958, 52, 110, 296 };

    bool keyPressed (const juce::KeyPress& key) override;
    void focusGained (FocusChangeType cause) override;

protected:
    juce::ValueTree getSettingsTree() override;
    juce::Component* getOverlayComponent() override { return presetPanel.get(); }
    bool usesEnglishText() override { return englishText; }
    void layoutContent() override;
    void paintContent (juce::Graphics&) override;
    // The order of the accessibility tree; it keeps the disabled controls in it.
    std::unique_ptr<juce::ComponentTraverser> createFocusTraverser() override
    {
        return std::make_unique<kavrel::access::ReadingOrderTraverser>();
    }
    void timerTick() override;

private:
    // A choice box that steps one item per wheel notch.
    class StepComboBox : public juce::ComboBox
    {
    public:
        // Wheel travel not yet turned into steps (wheel delta units; one notch is wheelNotch).
        float wheelAccumulator = 0.0f;

        // The wheel delta the framework delivers for one notch of a mouse wheel on this system
        // (X11 delivers 50/256 per notch, less than Windows' 0.234375), and the 99 % of it that
        // counts as one.
#if JUCE_LINUX || JUCE_BSD
        static constexpr float wheelNotch = 50.0f / 256.0f;
#else
        static constexpr float wheelNotch = 0.234375f;
#endif
        static constexpr float wheelStepThreshold = wheelNotch * 0.99f;

        void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
        {
            return std::make_unique<kavrel::access::ChoiceBoxHandler> (*this);
        }

    private:
        // Moves the selection by delta items, clamped to the list (no wrap).
        void step (int delta);
    };

    // The button that opens the preset browser: a 2 x 2 grid icon instead of its text.
    class GridButton : public juce::Button
    {
    public:
        explicit GridButton (const juce::String& name) : juce::Button (name) { setButtonText (name); }

        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    };

    // Caption and box of one choice setting.
    struct ChoiceControl
    {
        juce::Label label;
        StepComboBox box;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> attachment;
        bool locked = false;
    };

    // A panel body with its 3 px accent strip along the top edge.
    static void drawPanel (juce::Graphics& g, juce::Rectangle<int> bounds, juce::Colour accent);

    // The ring around the control that has the keyboard focus while the keyboard is in use: shown
    // after Tab or Shift+Tab (and for focus the editor moves itself while it is shown), gone
    // with the next mouse press. It lies above everything, takes no clicks and is not part of
    // the accessibility tree.
    class FocusRing : public juce::Component
    {
    public:
        FocusRing();
        void paint (juce::Graphics& g) override;

        static constexpr int margin = 3; // px around the control, window pixels
    };

    //==============================================================================
    // Members in construction order; destroyed in reverse.
    KavrelModAudioProcessor& processor;

    // Listens to the keys of every control on the canvas (and of the preset browser), ahead of
    // the control itself, so that the arrow keys reach the box under the mouse whichever control
    // has the keyboard focus; it notes a Tab as the keyboard being in use.
    struct ArrowKeyRouter : juce::KeyListener
    {
        explicit ArrowKeyRouter (KavrelModAudioProcessorEditor& e) : editor (e) {}

        bool keyPressed (const juce::KeyPress& key, juce::Component*) override
        {
            if (key.getKeyCode() == juce::KeyPress::tabKey)
                editor.keyboardInUse = true;

            return editor.stepChoiceBoxUnderMouse (key);
        }

        KavrelModAudioProcessorEditor& editor;
    };
    ArrowKeyRouter arrowKeyRouter { *this };
    ModLookAndFeel modLookAndFeel;
    juce::TooltipWindow tooltipWindow { this, 700 };
    std::unique_ptr<ModGraph> graph;
    std::unique_ptr<LevelMeter> meter;

    std::unique_ptr<LabeledKnob> rateKnob, depthKnob, mixKnob, feedbackKnob, stereoKnob, loCutKnob;
    ChoiceControl typeControl, syncControl, shapeControl, stagesControl;

    juce::TextButton prevButton { "<" };
    juce::TextButton nextButton { ">" };
    juce::TextButton initButton { "INIT" };
    juce::TextButton productsButton { "KAVREL" };
    KavrelHelpButton howToButton { "HOW TO" };
    juce::TextButton getProButton { "Get PRO" };
    PresetComboBox presetBox;
    GridButton presetsButton { "presets" };
    std::unique_ptr<PresetPanel> presetPanel;
    juce::TextButton aButton { "A" };
    juce::TextButton bButton { "B" };
    juce::TextButton copyButton { "A>B" };
    int abFlashTicks = 0;
    int lastAbSlot = -1;
    PresetMarker lastShownMarker { -99, {} };
    juce::TextButton undoButton { "UNDO" };
    juce::TextButton redoButton { "REDO" };

    FocusRing focusRing;
    // True from a Tab or Shift+Tab (which reach the editor from every control, the browser and
    // the update notice included) until the next mouse press.
    bool keyboardInUse = false;
    bool closing = false; // set first thing in the destructor

    // Sees every mouse press on the desktop: the pointer is in use again.
    struct PointerWatch : juce::MouseListener
    {
        explicit PointerWatch (KavrelModAudioProcessorEditor& e) : editor (e) {}

        void mouseDown (const juce::MouseEvent&) override
        {
            editor.keyboardInUse = false;
            editor.updateFocusRing();
        }

        KavrelModAudioProcessorEditor& editor;
    };
    PointerWatch pointerWatch { *this };

    // Follows every move of the keyboard focus (told after the move).
    struct FocusWatch : juce::FocusChangeListener
    {
        explicit FocusWatch (KavrelModAudioProcessorEditor& e) : editor (e) {}

        void globalFocusChanged (juce::Component*) override { editor.updateFocusRing(); }

        KavrelModAudioProcessorEditor& editor;
    };
    FocusWatch focusWatch { *this };

    // Puts the ring around the focused control, or hides it.
    void updateFocusRing();

    bool englishText = true;
    juce::Rectangle<int> modPanelBounds, proPanelBounds;
    juce::Label modHeader, proHeader;
    int lastTypeIndex = -1;

    //==============================================================================
    // Presets: the box shows the preset the state's marker names.
    void refreshPresetList();
    void updatePresetDisplay();
    void applyPresetSelection();
    void stepPreset (int delta);
    void loadInitPreset();
    void chooseFactoryPreset (int index);

    // A/B buttons: the active slot lit, the other one flashing after a copy.
    void refreshABButtons();

    // The maker's how-to page for this product: the how-to base address, then "mod/".
    static juce::String getHowToPageAddress();

    // An arrow key without Shift, Ctrl or Alt steps the enabled choice box under the mouse (the
    // first of TYPE, SYNC, SHAPE, STAGES) to its nearest enabled item that way; true when a box
    // took the key, at the end of its list included.
    bool stepChoiceBoxUnderMouse (const juce::KeyPress& key);

    //==============================================================================
    // The constructor's steps, one per part of the window, in the order it takes them.
    void setupDisplays();       // the graph and the level meter
    void setupPresetControls(); // the preset box, "<", ">", "INIT" and the browser's grid button
    void setupLinkButtons();    // "KAVREL", "HOW TO", "Get PRO"
    void setupABButtons();      // "A", "B" and the copy button
    void setupUndoButtons();    // "UNDO", "REDO"
    void setupModPanel();       // TYPE, RATE, DEPTH, MIX and the panel's title
    void setupProPanel();       // the locked Pro controls and the panel's title
    // Once the children are on the canvas: the arrow keys of every control reach the box under
    // the mouse.
    void setupArrowKeys();
    void setupPresetBrowser(); // the browser over the whole window, a child of the editor itself
    void setupKeyboardFocus(); // Tab and Shift+Tab stay in the window; the focus ring

    // The caption and box of the setting parameterId (also their component IDs: the id, and the
    // id followed by "Label"); bound to its parameter unless proOnly, else shown locked.
    void setupChoiceControl (ChoiceControl& control, const juce::String& caption, const juce::StringArray& items,
                             int defaultIndex, const juce::String& parameterId, bool proOnly,
                             const juce::String& tooltip);
    void setupSectionHeader (juce::Label& label, const juce::String& text, juce::Colour colour);

    // Accessibility titles (English) and descriptions (the Japanese tooltips) of every control.
    void describeControls();
    // Tab order: the header left to right, then the MOD panel, then the PRO panel.
    void setFocusOrder();

    // The "type" parameter's current index, read from its atomic value.
    int currentTypeIndex() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KavrelModAudioProcessorEditor)
};
