/*
 * Builds the plug-in's window and keeps it in step with the processor. Type, rate, depth and mix
 * are bound to parameters by attachments, while the Pro controls are locked displays of fixed
 * values. Clicks, preset choices and shortcut keys call the processor, which holds the settings,
 * the active A/B slot and the preset marker; timerTick compares these with what was last shown and
 * refreshes what differs. The constructor's order matters: controls must exist before they get key
 * listeners, accessible titles and a focus order, and the destructor takes the listeners off again
 * before the members go.
 */
#include "KavrelModAudioProcessorEditor.h"

#include "Common/BilingualText.h"
#include "Common/EditorPalette.h"
#include "WebLink.h"
#include "Common/WebPage.h"
#include "Engine/ModParams.h"
#include "Processor/ParameterLayout.h"

namespace
{
    // The knobs' accents, in the two panels' colours: the first for the knobs bound to parameters,
    // the second for the locked ones and their section header.
    const juce::Colour modKnobAccent { kavrel::palette::lightText };
    const juce::Colour proAccent { kavrel::palette::proAccent };
    const juce::Colour captionColour { kavrel::palette::greyText };
    constexpr float lockedAlpha = 0.45f;

    // Opening scale of a window with no saved scale (fraction of the design).
    constexpr double defaultScale = 0.85;

    constexpr const char* proSuffix = "（Pro の機能です）";

    // These texts are UTF-8 bytes in plain char arrays. They have to pass through kavrel::utf8 on
    // their way into a juce::String, whose plain char constructor expects ASCII.
    constexpr const char* typeTooltip =
        "どの変調か。Chorus＝遅れ 9 ms を揺らす（厚み・広がり）／Flanger＝もっと短い遅れを速く揺らす＋帰り（ジェット音）／Phaser＝遅れではなくオールパスの連鎖（うねり）／Tremolo＝音量を揺らす。★ 下の段の絵が、選んだ種類で変わります";
    constexpr const char* rateTooltip =
        "揺れの速さ。0.5 Hz＝2 秒で 1 周（コーラスのふつう）／5 Hz＝トレモロのふつう。SYNC を入れると、こちらではなく DAW のテンポで決まります";
    constexpr const char* depthTooltip =
        "揺れの大きさ。100 ％＝コーラスなら遅れが 9 ms の上下に ±4 ms 動く／0 ％＝揺れない（止まった遅れになる）";
    constexpr const char* mixTooltip =
        "混ぜる量。0 ％＝何もしません（入れた音とサンプル単位で同じ）／100 ％＝原音と揺れた音が半々。★ Tremolo だけは混ぜるのではなく置き換えるので、100 ％で音量がそのまま揺れます";
    constexpr const char* feedbackTooltip =
        "帰りの量（Flanger と Phaser で効きます）。上げるほど癖が強く、下の段の帯が濃くなります。マイナスは逆相で返すので、音の重心が変わります。±95 ％で止まります（それ以上は発振するため）";
    constexpr const char* stereoTooltip =
        "左右の揺れのずれ。90°＝ふつうの広がり／0°＝左右が同じ（モノのまま）／180°＝正反対（Tremolo なら左右に振れる自動パン）。上の段の実線と点線のずれが、そのままこの値です";
    constexpr const char* loCutTooltip =
        "この周波数より下は揺らしません（低音が濁らない・ベースやキックに挿すとき）。Off＝全部揺らす";
    constexpr const char* syncTooltip =
        "DAW のテンポに合わせる。★ 合わせているあいだは、揺れの位置を DAW の再生位置から直に作るので、どこから再生しても毎回まったく同じ音になります（判断しやすくするため）";
    constexpr const char* shapeTooltip =
        "波の形。Sine＝なめらか／Triangle＝直線的／Square＝切り替わる（角は 2 ms で丸めるのでプツッと鳴りません）／Random＝不規則（同じ所は毎回同じ値）。上の段の線の形が変わります";
    constexpr const char* stagesTooltip =
        "Phaser のオールパスの段数。多いほどくぼみが増えて、うねりが細かくなります（下の段で数えられます）。Phaser 以外では効きません";

    constexpr const char* howToTooltip = "この製品の使い方（1 画面）をブラウザで開く";
    constexpr const char* productsTooltip = "KAVREL のプラグインの一覧を見る";
    constexpr const char* getProTooltip =
        "Pro：FEEDBACK・STEREO・LO CUT・SYNC（テンポ同期）・SHAPE（波の形 4 種）・STAGES（段数）・プリセット 9（Free は 5）";
    constexpr const char* aTooltip = "A の設定に切り替える";
    constexpr const char* bTooltip = "B の設定に切り替える";
    constexpr const char* copyTooltip = "いまの設定を反対側へ写す（反対側は上書きされます。UNDO で戻せます）";

    // User items of the preset box start here; factory preset i is item i + 1.
    constexpr int firstUserItemId = 1000;

    // Ticks (66 ms each) over which the inactive A/B button fades back after a copy.
    constexpr int abFlashLength = 9;

    // Slider and caption get the same text, so the hint appears over either of them.
    void setKnobTooltip (LabeledKnob& knob, const char* tooltip)
    {
        knob.slider.setTooltip (kavrel::utf8 (tooltip));
        knob.label.setTooltip (kavrel::utf8 (tooltip));
    }

    // The value this edition fixes the setting id at.
    float fixedValue (const char* id)
    {
        // The ids are compared as text, not as pointers. An id that is not in the table stops a
        // debug build and yields 0 in a release build.
        for (const auto& setting : getFixedSettings())
            if (juce::String (setting.id) == id)
                return setting.value;

        jassertfalse; // not a fixed setting
        return 0.0f;
    }

    // What a locked knob shows of a fixed value: its text and its position (0..1) on the range.
    struct LockedKnobDisplay
    {
        juce::String text;
        double proportion;
    };

    LockedKnobDisplay feedbackDisplay (float feedback)
    {
        using kavrel::settings::maxFeedback;
        // Maps -maxFeedback..+maxFeedback onto 0..1: no feedback puts the knob at 0.5, the
        // negative limit at 0 and the positive limit at 1. A feedback of -0.35 reads "-35 %".
        return { juce::String (juce::roundToInt (feedback * 100.0f)) + " %",
                 (double) ((feedback + maxFeedback) / (2.0f * maxFeedback)) };
    }

    LockedKnobDisplay stereoDisplay (float degrees)
    {
        // The range starts at 0, so one division gives the position; half of the maximum puts the
        // knob at 0.5.
        return { juce::String (juce::roundToInt (degrees)) + kavrel::utf8 ("°"),
                 (double) (degrees / kavrel::settings::maxStereoPhaseDegrees) };
    }

    // The lo cut has no upper end in this edition: the knob rests at its start, off or not.
    LockedKnobDisplay loCutDisplay (float hz)
    {
        // A cutoff of 1 Hz or less counts as switched off and reads "Off".
        return { hz > 1.0f ? juce::String (juce::roundToInt (hz)) + " Hz" : juce::String ("Off"), 0.0 };
    }

    // The name a host shows for the host parameter id (also the control's accessible title; its
    // caption is the name in capitals).
    juce::String hostParameterName (const char* id)
    {
        // Searches the table of host parameters, so captions and accessible titles follow the
        // names defined there. An unknown id gives an empty name after the assertion.
        for (const auto& parameter : hostParameters)
            if (juce::String (parameter.id) == id)
                return parameter.name;

        jassertfalse; // not a host parameter
        return {};
    }

    // Calls visit for every descendant of parent, depth first.
    void forEachDescendant (juce::Component& parent, const std::function<void (juce::Component&)>& visit)
    {
        // Walks the live child list: visit must not add or remove children. A component is visited
        // before its own descendants, and parent itself is not visited.
        for (auto* child : parent.getChildren())
        {
            visit (*child);
            forEachDescendant (*child, visit);
        }
    }
}

// The knobs, displays and browser are held by pointers that stay null until their setup step has
// run. Later steps dereference them, or read back what earlier ones stored, as describeControls
// does with the boxes' tooltips, so a step can't be moved up freely.
KavrelModAudioProcessorEditor::KavrelModAudioProcessorEditor (KavrelModAudioProcessor& p)
    : KavrelScaledEditor (p), processor (p)
{
    setLookAndFeel (&modLookAndFeel);
    tooltipWindow.setComponentID ("tooltipWindow");

    setupDisplays();
    setupPresetControls();
    setupLinkButtons();
    setupABButtons();
    setupUndoButtons();
    setupModPanel();
    setupProPanel();

    // The look and feel was set before these children existed; sliders build their value boxes
    // from it (outline and text colours), so tell every child once.
    sendLookAndFeelChange();

    initialiseScaledEditor (defaultScale);

    // These steps need finished controls. setupArrowKeys comes before the browser exists, and
    // setupPresetBrowser then gives the panel its listener itself. The focus ring is added last of
    // the children here.
    setupArrowKeys();
    setupPresetBrowser();
    describeControls();
    setFocusOrder();
    setupKeyboardFocus();

    applyScale();
}

// The order here counts. The desktop-wide listeners go first, so that giving the focus away below
// does not call back into this editor. The look and feel is detached last, while modLookAndFeel
// still exists; JUCE asserts when one is destroyed in use.
KavrelModAudioProcessorEditor::~KavrelModAudioProcessorEditor()
{
    juce::Desktop::getInstance().removeGlobalMouseListener (&pointerWatch);
    juce::Desktop::getInstance().removeFocusChangeListener (&focusWatch);

    // Focus moves while the children go would reach the ring of a half-destroyed editor.
    closing = true;

    // The argument true includes the children, so a focused knob or box is covered as well.
    if (hasKeyboardFocus (true))
        giveAwayKeyboardFocus();
    juce::PopupMenu::dismissAllActiveMenus();
    // JUCE keeps plain pointers to key listeners. The browser is no descendant of the canvas,
    // which is why it gets its own call after this walk.
    forEachDescendant (canvas, [this] (juce::Component& c) { c.removeKeyListener (&arrowKeyRouter); });
    presetPanel->removeKeyListener (&arrowKeyRouter);
    setLookAndFeel (nullptr);
}

//==============================================================================
void KavrelModAudioProcessorEditor::setupDisplays()
{
    graph = std::make_unique<ModGraph> (&processor);
    meter = std::make_unique<LevelMeter> (&processor);
    graph->setComponentID ("graph");
    meter->setComponentID ("meter");
    addAndMakeVisible (*graph);
    addAndMakeVisible (*meter);
}

void KavrelModAudioProcessorEditor::setupPresetControls()
{
    presetBox.setComponentID ("presetBox");
    presetBox.setJustificationType (juce::Justification::centred);
    presetBox.setTextWhenNothingSelected (kavrel::utf8 ("—"));
    // Filled before the callbacks are set. The refresh sends no notifications either, so opening
    // the window does not load a preset over the current settings.
    refreshPresetList();
    // applyPresetSelection reads the choice from the box itself, so one function serves both
    // callbacks. Choosing the shown preset again is a way back to its stored values after editing.
    presetBox.onChange = [this] { applyPresetSelection(); };
    presetBox.onReselect = [this] { applyPresetSelection(); };
    addAndMakeVisible (presetBox);

    prevButton.setComponentID ("prev");
    nextButton.setComponentID ("next");
    initButton.setComponentID ("init");
    prevButton.onClick = [this] { stepPreset (-1); };
    nextButton.onClick = [this] { stepPreset (+1); };
    initButton.onClick = [this] { loadInitPreset(); };
    addAndMakeVisible (prevButton);
    addAndMakeVisible (nextButton);
    addAndMakeVisible (initButton);

    presetsButton.setComponentID ("presets");
    // The panel is created later, in setupPresetBrowser; the lambda looks the pointer up at the
    // click. The language is handed over before show.
    presetsButton.onClick = [this]
    {
        presetPanel->english = englishText;
        presetPanel->show();
    };
    addAndMakeVisible (presetsButton);
}

void KavrelModAudioProcessorEditor::setupLinkButtons()
{
    productsButton.setComponentID ("products");
    howToButton.setComponentID ("howTo");
    getProButton.setComponentID ("getPro");

    howToButton.setTooltip (kavrel::utf8 (howToTooltip));
    // No capture is needed, as the address comes from a static function.
    howToButton.onClick = [] { kavrel::openWebPage (getHowToPageAddress()); };

    productsButton.setTooltip (kavrel::utf8 (productsTooltip));
    // One action for two buttons: the product list and Get PRO both open the product page.
    const auto openProductPage = [] { kavrel::openWebPage (kavrel::getProductPageAddress()); };
    productsButton.onClick = openProductPage;
    addAndMakeVisible (productsButton);
    addAndMakeVisible (howToButton);

    getProButton.setColour (juce::TextButton::buttonColourId, juce::Colour (kavrel::palette::action));
    getProButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    getProButton.setTooltip (kavrel::utf8 (getProTooltip));
    getProButton.onClick = openProductPage;
    addAndMakeVisible (getProButton);
}

void KavrelModAudioProcessorEditor::setupABButtons()
{
    aButton.setComponentID ("a");
    bButton.setComponentID ("b");
    copyButton.setComponentID ("copy");

    // toggleAB swaps to the other slot whichever is active, so it must run only when A is not the
    // active one; without the test, a click on the active button would leave it. The display is
    // refreshed at once instead of on the next tick.
    aButton.onClick = [this]
    {
        if (processor.abCompare.getActiveSlot() != 0)
            processor.toggleAB();

        refreshABButtons();
        updatePresetDisplay();
    };
    bButton.onClick = [this]
    {
        if (processor.abCompare.getActiveSlot() != 1)
            processor.toggleAB();

        refreshABButtons();
        updatePresetDisplay();
    };
    copyButton.onClick = [this]
    {
        processor.copyAB();
        // Starts the flash: refreshABButtons derives the idle button's colour from this count, and
        // timerTick counts it down to 0.
        abFlashTicks = abFlashLength;
        refreshABButtons();
    };
    aButton.setTooltip (kavrel::utf8 (aTooltip));
    bButton.setTooltip (kavrel::utf8 (bTooltip));
    copyButton.setTooltip (kavrel::utf8 (copyTooltip));
    addAndMakeVisible (aButton);
    addAndMakeVisible (bButton);
    addAndMakeVisible (copyButton);
    refreshABButtons();
}

void KavrelModAudioProcessorEditor::setupUndoButtons()
{
    undoButton.setComponentID ("undo");
    redoButton.setComponentID ("redo");
    // Nothing is refreshed here. The next timerTick enables or disables both buttons and picks up
    // a changed preset marker.
    undoButton.onClick = [this] { processor.undo(); };
    redoButton.onClick = [this] { processor.redo(); };
    addAndMakeVisible (undoButton);
    addAndMakeVisible (redoButton);
}

void KavrelModAudioProcessorEditor::setupModPanel()
{
    // This edition's controls, bound to their parameters; each opens at the setting's default
    // until its attachment shows the parameter.
    constexpr ModParams defaults;
    const auto caption = [] (const char* id) { return hostParameterName (id).toUpperCase(); };

    // Passing false for proOnly gives the box an attachment; the default index is what it shows
    // until then.
    setupChoiceControl (typeControl, caption (kavrel::ids::type), typeChoices, defaults.effectType, kavrel::ids::type,
                        false, kavrel::utf8 (typeTooltip));

    auto& parameters = processor.parameters;
    rateKnob =
        std::make_unique<LabeledKnob> (parameters, kavrel::ids::rate, caption (kavrel::ids::rate), modKnobAccent);
    depthKnob =
        std::make_unique<LabeledKnob> (parameters, kavrel::ids::depth, caption (kavrel::ids::depth), modKnobAccent);
    mixKnob = std::make_unique<LabeledKnob> (parameters, kavrel::ids::mix, caption (kavrel::ids::mix), modKnobAccent);

    // The knobs have to exist by now, since the list copies their raw pointers. The parameter id
    // doubles as the component id.
    for (auto [knob, id, tooltip] : { std::tuple { rateKnob.get(), kavrel::ids::rate, rateTooltip },
                                      std::tuple { depthKnob.get(), kavrel::ids::depth, depthTooltip },
                                      std::tuple { mixKnob.get(), kavrel::ids::mix, mixTooltip } })
    {
        knob->setComponentID (id);
        setKnobTooltip (*knob, tooltip);
        addAndMakeVisible (*knob);
    }

    modHeader.setComponentID ("modHeader");
    setupSectionHeader (modHeader, "MOD", juce::Colour (kavrel::palette::modAccent));
    addAndMakeVisible (modHeader);
}

void KavrelModAudioProcessorEditor::setupProPanel()
{
    // The fixed settings of this edition, shown locked at their values.
    const auto feedback = feedbackDisplay (fixedValue (kavrel::ids::feedback));
    const auto stereo = stereoDisplay (fixedValue (kavrel::ids::stereo));
    const auto loCut = loCutDisplay (fixedValue (kavrel::ids::locut));
    // This constructor takes no parameter, just the text to show and a position, so these knobs
    // have nothing to write to.
    feedbackKnob = std::make_unique<LabeledKnob> ("FEEDBACK", proAccent, feedback.text, feedback.proportion);
    stereoKnob = std::make_unique<LabeledKnob> ("STEREO", proAccent, stereo.text, stereo.proportion);
    loCutKnob = std::make_unique<LabeledKnob> ("LO CUT", proAccent, loCut.text, loCut.proportion);

    feedbackKnob->setComponentID (kavrel::ids::feedback);
    stereoKnob->setComponentID (kavrel::ids::stereo);
    loCutKnob->setComponentID (kavrel::ids::locut);

    setKnobTooltip (*feedbackKnob, feedbackTooltip);
    setKnobTooltip (*stereoKnob, stereoTooltip);
    setKnobTooltip (*loCutKnob, loCutTooltip);

    addAndMakeVisible (*feedbackKnob);
    addAndMakeVisible (*stereoKnob);
    addAndMakeVisible (*loCutKnob);

    // The table stores its values as floats; rounding gives the item index a choice box needs.
    const auto fixedIndex = [] (const char* id) { return juce::roundToInt (fixedValue (id)); };

    setupChoiceControl (syncControl, "SYNC", syncChoices, fixedIndex (kavrel::ids::sync), kavrel::ids::sync, true,
                        kavrel::utf8 (syncTooltip));
    setupChoiceControl (shapeControl, "SHAPE", shapeChoices, fixedIndex (kavrel::ids::shape), kavrel::ids::shape, true,
                        kavrel::utf8 (shapeTooltip));
    setupChoiceControl (stagesControl, "STAGES", stagesChoices, fixedIndex (kavrel::ids::stages), kavrel::ids::stages,
                        true, kavrel::utf8 (stagesTooltip));

    proHeader.setComponentID ("proHeader");
    setupSectionHeader (proHeader, "SHAPE  -  PRO", proAccent);
    addAndMakeVisible (proHeader);
}

// Walks the tree as it stands now, nested parts such as a box's inner label included. A control
// added to the canvas later would have to be given the listener separately.
void KavrelModAudioProcessorEditor::setupArrowKeys()
{
    // Every control on the canvas now; the preset browser keeps its keys (while it is open no
    // box is under the mouse).
    forEachDescendant (canvas, [this] (juce::Component& c) { c.addKeyListener (&arrowKeyRouter); });
}

void KavrelModAudioProcessorEditor::setupPresetBrowser()
{
    // The preset browser lies over the whole window, unscaled: a child of the editor itself.
    presetPanel = std::make_unique<PresetPanel> (processor.presetStore);
    // The panel reports through callbacks and leaves loading to the editor. Choosing a preset
    // loads it and updates the box at once, while saving one marks the current settings with its
    // name without loading anything.
    presetPanel->setComponentID ("presetPanel");
    presetPanel->onPresetsChanged = [this] { refreshPresetList(); };
    presetPanel->onFactoryPresetChosen = [this] (int index) { chooseFactoryPreset (index); };
    presetPanel->onUserPresetChosen = [this] (const juce::String& name)
    {
        processor.loadUserPreset (name);
        updatePresetDisplay();
    };
    presetPanel->onUserPresetSaved = [this] (const juce::String& name) { processor.markUserPreset (name); };
    presetPanel->onHidden = [this]
    {
        // The focus was inside the browser (and went to the window): back to the grid button.
        if (hasKeyboardFocus (false) && presetsButton.isShowing())
            presetsButton.grabKeyboardFocus();
    };
    presetPanel->addKeyListener (&arrowKeyRouter);
    addChildComponent (*presetPanel);
}

void KavrelModAudioProcessorEditor::setupKeyboardFocus()
{
    // Tab and Shift+Tab go round the editor's controls (or those of the browser or the update
    // notice while it is open), not out into the host's window.
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    focusRing.setComponentID ("focusRing");
    // Added hidden; updateFocusRing shows it once the keyboard is in use. The two desktop
    // listeners that follow must be matched by the removals in the destructor.
    addChildComponent (focusRing);
    juce::Desktop::getInstance().addGlobalMouseListener (&pointerWatch);
    juce::Desktop::getInstance().addFocusChangeListener (&focusWatch);
}

//==============================================================================
void KavrelModAudioProcessorEditor::setupChoiceControl (ChoiceControl& control, const juce::String& caption,
                                                        const juce::StringArray& items, int defaultIndex,
                                                        const juce::String& parameterId, bool proOnly,
                                                        const juce::String& tooltip)
{
    control.box.setComponentID (parameterId);
    control.label.setComponentID (parameterId + "Label");
    control.label.setText (caption, juce::dontSendNotification);
    control.label.setColour (juce::Label::textColourId, captionColour);
    control.label.setFont (juce::Font (10.0f, juce::Font::bold));
    control.label.setJustificationType (juce::Justification::centredLeft);
    control.label.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (control.label);

    // Ids start at 1, because a combo box uses id 0 for no selection. Item index i therefore has
    // id i + 1.
    control.box.addItemList (items, 1);
    control.box.setSelectedItemIndex (defaultIndex, juce::dontSendNotification);
    control.box.setScrollWheelEnabled (true);
    control.box.setName (caption);
    control.box.setTooltip (tooltip);
    addAndMakeVisible (control.box);

    if (proOnly)
    {
        // A locked control is disabled and dimmed, and returns before an attachment is made. The
        // tooltip set above is replaced by one that ends with the Pro note; describeControls later
        // reads it back. timerTick tests the locked flag.
        control.box.setEnabled (false);
        control.box.setTooltip (tooltip + kavrel::utf8 (proSuffix));
        control.label.setAlpha (lockedAlpha);
        control.box.setAlpha (lockedAlpha);
        control.locked = true;
        return;
    }

    // The attachment maps the parameter's range onto the number of items and sets the box straight
    // away, so the items must be in place first. Without such a parameter, the box keeps its
    // default index.
    if (processor.parameters.getParameter (parameterId) != nullptr)
        control.attachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (
            processor.parameters, parameterId, control.box);
}

void KavrelModAudioProcessorEditor::setupSectionHeader (juce::Label& label, const juce::String& text,
                                                        juce::Colour colour)
{
    label.setText (text, juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, colour);
    label.setFont (juce::Font (12.0f, juce::Font::bold));
    label.setJustificationType (juce::Justification::centredLeft);
    // The 4 px are on the left; the other sides have no border.
    label.setBorderSize ({ 0, 4, 0, 0 });
    label.setInterceptsMouseClicks (false, false);
}

// A ValueTree is a handle to shared data: a change made through the returned copy changes the
// processor's state.
juce::ValueTree KavrelModAudioProcessorEditor::getSettingsTree() { return processor.parameters.state; }

// The parameter holds the choice index as a float. A relaxed load is enough, because no other data
// is read on the strength of this value. A missing parameter counts as type 0.
int KavrelModAudioProcessorEditor::currentTypeIndex() const
{
    if (const auto* raw = processor.parameters.getRawParameterValue (kavrel::ids::type))
        return juce::roundToInt (raw->load (std::memory_order_relaxed));

    return 0;
}

void KavrelModAudioProcessorEditor::timerTick()
{
    // Catches a slot that was changed by something other than the two buttons.
    if (const auto slot = processor.abCompare.getActiveSlot(); slot != lastAbSlot)
    {
        lastAbSlot = slot;
        refreshABButtons();
    }

    if (readPresetMarker (processor.parameters.state) != lastShownMarker)
        updatePresetDisplay();

    // After a copy the count goes from 9 to 0 in nine ticks, and the last refresh, at 0, leaves
    // the idle button in its plain dark colour.
    if (abFlashTicks > 0)
    {
        --abFlashTicks;
        refreshABButtons();
    }

    undoButton.setEnabled (processor.undoManager.canUndo());
    redoButton.setEnabled (processor.undoManager.canRedo());
    updateFocusRing();

    // What follows runs only when the effect type has changed. Work needed on each tick belongs
    // above the return below.
    const auto t = currentTypeIndex();

    if (t == lastTypeIndex)
        return;

    lastTypeIndex = t;
    modHeader.setColour (juce::Label::textColourId, typeAccentColour (t));

    const auto isPhaser = t == (int) EffectType::Phaser;

    // Feedback matters only for Flanger and Phaser (a locked knob stays dimmed anyway).
    feedbackKnob->setDimmed (t != (int) EffectType::Flanger && ! isPhaser);

    // An unlocked stages caption is bright for Phaser and faded otherwise; 0x73 is 115 of 255,
    // about 45 %. A locked one keeps the dimming it was given at setup.
    if (! stagesControl.locked)
        stagesControl.label.setColour (juce::Label::textColourId,
                                       isPhaser ? captionColour : captionColour.withAlpha ((juce::uint8) 0x73));

    repaint();
}

//==============================================================================
void KavrelModAudioProcessorEditor::refreshPresetList()
{
    presetBox.clear (juce::dontSendNotification);

    const auto& factory = getFactoryPresets();

    // The id comes from the preset's index, not from its place in the box. An empty name that is
    // skipped leaves a gap, so id - 1 is still the right index for applyPresetSelection.
    for (size_t i = 0; i < factory.size(); ++i)
        if (const auto name = kavrel::utf8 (factory[i].name); name.isNotEmpty())
            presetBox.addItem (name, (int) i + 1);

    const auto userNames = processor.presetStore.getPresetNames();

    if (! userNames.isEmpty())
    {
        presetBox.addSeparator();

        // User ids count on from firstUserItemId by position in the store's list, again with gaps
        // for empty names.
        for (int j = 0; j < userNames.size(); ++j)
            if (userNames[j].isNotEmpty())
                presetBox.addItem (userNames[j], firstUserItemId + j);
    }

    lastShownMarker = { -99, {} };
    // Clearing the box dropped its selection, so it is set again from the marker.
    updatePresetDisplay();
}

// Shows what the marker says without sending a notification: with one, the box would load the
// preset again over the user's edits. Factory program 2 selects id 3; a marker that names neither
// kind of preset clears the selection.
void KavrelModAudioProcessorEditor::updatePresetDisplay()
{
    const auto marker = readPresetMarker (processor.parameters.state);
    lastShownMarker = marker;

    if (marker.program >= 0)
    {
        presetBox.setSelectedId (marker.program + 1, juce::dontSendNotification);
    }
    else if (marker.program == PresetMarker::userPreset)
    {
        // The false makes the comparison case-sensitive. A user preset no longer in the store has
        // no item to select, so its name is shown as plain text.
        const auto j = processor.presetStore.getPresetNames().indexOf (marker.user, false);

        if (j >= 0)
            presetBox.setSelectedId (firstUserItemId + j, juce::dontSendNotification);
        else
            presetBox.showTextWithoutSelection (marker.user);
    }
    else
    {
        presetBox.setSelectedId (0, juce::dontSendNotification);
    }
}

// Turns the id back into a preset: 3 is factory preset 2, and firstUserItemId + 2 is the third
// user name. Id 0, no selection, loads nothing and just restores the display.
void KavrelModAudioProcessorEditor::applyPresetSelection()
{
    const auto id = presetBox.getSelectedId();

    if (id >= firstUserItemId)
    {
        const auto names = processor.presetStore.getPresetNames();

        // The names are read afresh and may be fewer than when the box was filled, so the index is
        // checked first.
        if (juce::isPositiveAndBelow (id - firstUserItemId, names.size()))
            processor.loadUserPreset (names[id - firstUserItemId]);
    }
    else if (id >= 1)
    {
        processor.selectFactoryPreset (id - 1);
    }

    updatePresetDisplay();
}

void KavrelModAudioProcessorEditor::stepPreset (int delta)
{
    const auto n = presetBox.getNumItems();

    if (n == 0)
        return;

    // With nothing selected the step counts from the first item. Adding n and taking the remainder
    // twice wraps both ways: with n = 5, going back from 0 gives 4 and going on from 4 gives 0.
    // The notification then loads the preset through applyPresetSelection.
    const auto k = juce::jmax (presetBox.getSelectedItemIndex(), 0);
    presetBox.setSelectedItemIndex (((n + k + delta) % n + n) % n, juce::sendNotificationAsync);
}

void KavrelModAudioProcessorEditor::loadInitPreset()
{
    // Preset 0 serves as the initial state; -1 is passed when there are no factory presets.
    processor.selectFactoryPreset (getNumFactoryPresets() > 0 ? 0 : -1);
    updatePresetDisplay();
}

void KavrelModAudioProcessorEditor::chooseFactoryPreset (int index)
{
    const auto count = getNumFactoryPresets();
    // An empty list is handled apart, because jlimit needs an upper limit that is not below the
    // lower one.
    processor.selectFactoryPreset (count > 0 ? juce::jlimit (0, count - 1, index) : -1);
    updatePresetDisplay();
}

//==============================================================================
void KavrelModAudioProcessorEditor::refreshABButtons()
{
    const auto slot = processor.abCompare.getActiveSlot();
    const juce::Colour highlight (kavrel::palette::lightText);
    const juce::Colour dark (kavrel::palette::panel);

    // The inactive button starts 80 % of the way to the highlight and fades over the flash.
    const auto idle = abFlashTicks >= 1
                          ? dark.interpolatedWith (highlight, (float) abFlashTicks * 0.8f / (float) abFlashLength)
                          : dark;

    // The active slot is the button's toggle state, for assistive technology; both states are
    // painted alike, in the colours chosen here.
    for (auto [button, active] : { std::pair { &aButton, slot == 0 }, std::pair { &bButton, slot != 0 } })
    {
        // Both colour ids get the same value, and the text colour for "on" is copied from "off".
        // The state is set without a notification, so this never triggers a click handler.
        const auto colour = active ? highlight : idle;
        button->setColour (juce::TextButton::buttonColourId, colour);
        button->setColour (juce::TextButton::buttonOnColourId, colour);
        button->setColour (juce::TextButton::textColourOnId, button->findColour (juce::TextButton::textColourOffId));
        button->setToggleable (true);
        button->setToggleState (active, juce::dontSendNotification);
    }

    // The caption runs from the active slot to the other one. The title spells it out for screen
    // readers, which is why describeControls gives this button a description only.
    copyButton.setButtonText (slot == 0 ? "A>B" : "B>A");
    copyButton.setTitle (slot == 0 ? "Copy A to B" : "Copy B to A");
}

// The two parts are joined as plain text, so the base has to end with a slash.
juce::String KavrelModAudioProcessorEditor::getHowToPageAddress() { return kavrel::getHowToBaseAddress() + "mod/"; }

//==============================================================================
bool KavrelModAudioProcessorEditor::stepChoiceBoxUnderMouse (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const auto code = key.getKeyCode();
    const auto isArrow = code == juce::KeyPress::upKey || code == juce::KeyPress::downKey
                         || code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey;

    // With Shift, Ctrl or Alt held, an arrow is left to other handlers.
    if (! isArrow || mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
        return false;

    for (auto* control : { &typeControl, &syncControl, &shapeControl, &stagesControl })
    {
        auto& box = control->box;

        // The argument true counts the box's inner parts as the box. Locked boxes are disabled and
        // so are passed over.
        if (! box.isMouseOver (true) || ! box.isEnabled())
            continue;

        // Up and left go towards the first item; disabled items are passed over.
        const auto direction = (code == juce::KeyPress::upKey || code == juce::KeyPress::leftKey) ? -1 : 1;

        // The search stops at either end without wrapping: in a box of four, Down on index 3 tries
        // 4 and changes nothing. With no selection the index is -1, so Down starts at item 0.
        for (auto i = box.getSelectedItemIndex() + direction; juce::isPositiveAndBelow (i, box.getNumItems());
             i += direction)
        {
            if (box.isItemEnabled (box.getItemId (i)))
            {
                box.setSelectedItemIndex (i, juce::sendNotificationAsync);
                break;
            }
        }

        // The key counts as used even when the box did not move. Otherwise an arrow at the end of
        // the list would go on to whichever control has the focus.
        return true;
    }

    return false;
}

void KavrelModAudioProcessorEditor::focusGained (FocusChangeType)
{
    // While the browser covers the window the focus belongs inside it. The window itself is given
    // the focus when the control that had it is hidden, and when the system hands the window its
    // focus back; a grab made while the window was without the system's focus came to nothing.
    if (presetPanel != nullptr && presetPanel->isVisible())
        presetPanel->takeFocus();
}

// Handlers run in order: arrows for the box under the mouse, Space for the focused control, Tab,
// then the Ctrl shortcuts. Returning false passes the key on.
bool KavrelModAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    if (stepChoiceBoxUnderMouse (key))
        return true;

    // The focused component is global to the process, so isParentOf keeps Space from pressing
    // something in another window.
    if (auto* focused = getCurrentlyFocusedComponent();
        focused != nullptr && isParentOf (focused) && kavrel::access::pressWithSpace (key, focused))
        return true;

    // Tab and Shift+Tab: the framework moves the focus once this returns false.
    if (key.getKeyCode() == juce::KeyPress::tabKey)
    {
        // From here on updateFocusRing draws the ring, at the latest on the next tick.
        keyboardInUse = true;

        // The window itself has the focus (as it opens): Tab goes to its first control.
        return kavrel::access::tabIntoContainer (*this, key);
    }

    const auto mods = key.getModifiers();
    const auto code = key.getKeyCode();

    if (! mods.isCtrlDown())
        return false;

    // Folding the case makes the test independent of whether the key code arrives as 'Z' or 'z';
    // Shift is read from the modifiers instead.
    const auto letter = juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) code);

    if (letter == 'z' && ! mods.isShiftDown())
    {
        processor.undo();
        return true;
    }

    // Ctrl+Shift+Z and Ctrl+Y both redo. Shift makes no difference with Y.
    if ((letter == 'z' && mods.isShiftDown()) || letter == 'y')
    {
        processor.redo();
        return true;
    }

    return false;
}

void KavrelModAudioProcessorEditor::updateFocusRing()
{
    if (closing)
        return;

    auto* focused = getCurrentlyFocusedComponent();

    // The ring is hidden while the keyboard is not in use, and also when the focus is on the
    // window itself, outside the editor or on a hidden control.
    if (! keyboardInUse || focused == nullptr || focused == this || ! isParentOf (focused) || ! focused->isShowing())
    {
        focusRing.setVisible (false);
        return;
    }

    // getLocalArea converts through the parents' transforms, so the ring fits at any window scale.
    // The margin keeps it outside the control's edge.
    focusRing.setBounds (getLocalArea (focused, focused->getLocalBounds()).expanded (FocusRing::margin));
    focusRing.setVisible (true);
    // The false brings the ring to the front without giving it the keyboard focus, which would
    // take it from the control being marked.
    focusRing.toFront (false);
}

KavrelModAudioProcessorEditor::FocusRing::FocusRing()
{
    // The ring lies over the control it marks. It must let clicks through, and it must not become
    // a Tab stop or an item for screen readers itself.
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
    setAccessible (false);
    setAlwaysOnTop (true);
}

void KavrelModAudioProcessorEditor::FocusRing::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (kavrel::palette::modAccent));
    // A 2 px line is centred on its rectangle, so insetting by 1 px keeps the whole line within
    // the bounds.
    g.drawRoundedRectangle (getLocalBounds().toFloat().reduced (1.0f), 4.0f, 2.0f);
}

//==============================================================================
void KavrelModAudioProcessorEditor::describeControls()
{
    // A call without a description clears it.
    const auto describe = [] (juce::Component& c, const juce::String& title, const juce::String& description = {})
    {
        c.setTitle (title);
        c.setDescription (description);
    };

    setTitle (processor.getName());
    describe (undoButton, "Undo");
    describe (redoButton, "Redo");
    describe (productsButton, "KAVREL products", kavrel::utf8 (productsTooltip));
    describe (howToButton, "How to", kavrel::utf8 (howToTooltip));
    describe (getProButton, "Get PRO", kavrel::utf8 (getProTooltip));
    describe (prevButton, "Previous preset");
    describe (presetBox, "Preset");
    describe (nextButton, "Next preset");
    describe (presetsButton, "Preset browser");
    describe (aButton, "Slot A", kavrel::utf8 (aTooltip));
    describe (bButton, "Slot B", kavrel::utf8 (bTooltip));
    copyButton.setDescription (kavrel::utf8 (copyTooltip));
    describe (initButton, "Init preset");

    describe (typeControl.box, hostParameterName (kavrel::ids::type), kavrel::utf8 (typeTooltip));
    // These descriptions are read back from the boxes, so they include the Pro note that
    // setupChoiceControl appended.
    describe (syncControl.box, "Sync", syncControl.box.getTooltip());
    describe (shapeControl.box, "Shape", shapeControl.box.getTooltip());
    describe (stagesControl.box, "Stages", stagesControl.box.getTooltip());

    // The fixed titles are wrapped in juce::String so that the tuples have one type, which the
    // braced list requires.
    for (auto [knob, title, tooltip] :
         { std::tuple { rateKnob.get(), hostParameterName (kavrel::ids::rate), rateTooltip },
           std::tuple { depthKnob.get(), hostParameterName (kavrel::ids::depth), depthTooltip },
           std::tuple { mixKnob.get(), hostParameterName (kavrel::ids::mix), mixTooltip },
           std::tuple { feedbackKnob.get(), juce::String ("Feedback"), feedbackTooltip },
           std::tuple { stereoKnob.get(), juce::String ("Stereo"), stereoTooltip },
           std::tuple { loCutKnob.get(), juce::String ("Lo cut"), loCutTooltip } })
    {
        describe (knob->slider, title, kavrel::utf8 (tooltip));
        knob->label.setAccessible (false); // the caption is the slider's title
    }

    for (auto* control : { &typeControl, &syncControl, &shapeControl, &stagesControl })
        control->label.setAccessible (false); // the caption is the box's title

    describe (modHeader, "MOD");
    describe (proHeader, "SHAPE - PRO");
    describe (*graph, "Modulation graph");
    describe (*meter, "Level meter");
}

void KavrelModAudioProcessorEditor::setFocusOrder()
{
    // The rectangles serve only for sorting here. Tab order in the header follows the layout from
    // left to right, even if the layout puts the buttons in another order than this list.
    const auto l = computeLayout (titleWidth());

    std::vector<std::pair<juce::Component*, juce::Rectangle<int>>> header {
        { &undoButton, l.undo },     { &redoButton, l.redo },     { &productsButton, l.products },
        { &howToButton, l.howTo },   { &getProButton, l.getPro }, { &prevButton, l.prev },
        { &presetBox, l.presetBox }, { &nextButton, l.next },     { &presetsButton, l.presets },
        { &aButton, l.a },           { &bButton, l.b },           { &copyButton, l.copy },
        { &initButton, l.init }
    };
    // Being stable, the sort keeps the listed order for controls that share an x position.
    std::stable_sort (header.begin(), header.end(),
                      [] (const auto& x, const auto& y) { return x.second.getX() < y.second.getX(); });

    int order = 0;

    // Numbers start at 1, since 0 means no explicit order to JUCE. The thirteen header controls
    // take 1 to 13, and the ten below go on from 14 to 23.
    for (auto& entry : header)
        entry.first->setExplicitFocusOrder (++order);

    for (auto* c : std::initializer_list<juce::Component*> {
             &typeControl.box, rateKnob.get(), depthKnob.get(), mixKnob.get(), feedbackKnob.get(), stereoKnob.get(),
             loCutKnob.get(), &syncControl.box, &shapeControl.box, &stagesControl.box })
        c->setExplicitFocusOrder (++order);
}

//==============================================================================
void KavrelModAudioProcessorEditor::StepComboBox::mouseWheelMove (const juce::MouseEvent& event,
                                                                  const juce::MouseWheelDetails& wheel)
{
    // The standard handling stays in charge while the list is open or the box is disabled, for
    // events from inner parts and for purely horizontal movement.
    if (isPopupActive() || ! isEnabled() || event.eventComponent != this || wheel.deltaY == 0.0f)
    {
        juce::ComboBox::mouseWheelMove (event, wheel);
        return;
    }

    // A reversal drops what was gathered in the other direction.
    if ((wheel.deltaY > 0.0f) != (wheelAccumulator > 0.0f))
        wheelAccumulator = 0.0f;

    // Small movements, as from a touchpad, add up until they reach the threshold, and what is left
    // over is kept for the next event.
    wheelAccumulator += wheel.deltaY;

    // A loop, because one large movement can be worth several items. Wheel up goes towards the
    // first item, like the Up arrow. The selection changes at once and just the notification is
    // delayed, so the next step counts from the new item.
    while (wheelAccumulator >= wheelStepThreshold)
    {
        wheelAccumulator -= wheelNotch;
        step (-1);
    }

    while (wheelAccumulator <= -wheelStepThreshold)
    {
        wheelAccumulator += wheelNotch;
        step (+1);
    }
}

void KavrelModAudioProcessorEditor::StepComboBox::step (int delta)
{
    const auto current = getSelectedItemIndex();
    // Stops at the ends, unlike stepPreset, which wraps: in a box of four, +1 on index 3 stays at
    // 3 and sends nothing. The inner limit keeps the range valid for an empty box.
    const auto index = juce::jlimit (0, juce::jmax (getNumItems() - 1, 0), current + delta);

    if (index != current)
        setSelectedItemIndex (index, juce::sendNotificationAsync);
}

void KavrelModAudioProcessorEditor::GridButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.setColour (juce::Colour (highlighted ? 0xFF2A3140 : 0xFF222A37));
    // The background is inset by 3 px on each side; the limits keep its size from going negative
    // in a very small button.
    g.fillRoundedRectangle (3.0f, 3.0f, juce::jmax (w - 6.0f, 0.0f), juce::jmax (h - 6.0f, 0.0f), 4.0f);

    // An 11 x 11 px icon: four 4 px squares on a 7 px pitch, centred.
    g.setColour (juce::Colours::white.withAlpha (0.85f));
    // Half of the icon's 11 px is taken off the centre. In a 28 px wide button the squares start
    // at 8.5 and 15.5.
    const auto left = w / 2.0f - 5.5f;
    const auto top = h / 2.0f - 5.5f;

    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column)
            g.fillRoundedRectangle (left + 7.0f * (float) column, top + 7.0f * (float) row, 4.0f, 4.0f, 1.0f);
}

//==============================================================================
// The processor's one reference to its editor, defined with the editor so that the processor's
// layer never includes the editor's headers. [message thread]
juce::AudioProcessorEditor* KavrelModAudioProcessor::createEditor()
{
    // Must come first: the editor's constructor reads the parameters and the preset marker, and
    // would otherwise show the state from before the restore. The caller takes ownership of the
    // returned editor.
    finishPendingStateRestore();
    return new KavrelModAudioProcessorEditor (*this);
}
