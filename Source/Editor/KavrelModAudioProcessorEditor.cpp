#include "KavrelModAudioProcessorEditor.h"

#include "BilingualText.h"

namespace
{
    const juce::Colour modKnobAccent { 0xFF9AA6B8 };
    const juce::Colour proAccent { 0xFF4FBF6B };
    const juce::Colour captionColour { 0xFF7F8A9C };
    constexpr float lockedAlpha = 0.45f;

    // Opening scale of a window with no saved scale (fraction of the design).
    constexpr double defaultScale = 0.85;

    constexpr const char* proSuffix = "（Pro の機能です）";

    constexpr const char* typeTooltip = "どの変調か。Chorus＝遅れ 9 ms を揺らす（厚み・広がり）／Flanger＝もっと短い遅れを速く揺らす＋帰り（ジェット音）／Phaser＝遅れではなくオールパスの連鎖（うねり）／Tremolo＝音量を揺らす。★ 下の段の絵が、選んだ種類で変わります";
    constexpr const char* rateTooltip = "揺れの速さ。0.5 Hz＝2 秒で 1 周（コーラスのふつう）／5 Hz＝トレモロのふつう。SYNC を入れると、こちらではなく DAW のテンポで決まります";
    constexpr const char* depthTooltip = "揺れの大きさ。100 ％＝コーラスなら遅れが 9 ms の上下に ±4 ms 動く／0 ％＝揺れない（止まった遅れになる）";
    constexpr const char* mixTooltip = "混ぜる量。0 ％＝何もしません（入れた音とサンプル単位で同じ）／100 ％＝原音と揺れた音が半々。★ Tremolo だけは混ぜるのではなく置き換えるので、100 ％で音量がそのまま揺れます";
    constexpr const char* feedbackTooltip = "帰りの量（Flanger と Phaser で効きます）。上げるほど癖が強く、下の段の帯が濃くなります。マイナスは逆相で返すので、音の重心が変わります。±95 ％で止まります（それ以上は発振するため）";
    constexpr const char* stereoTooltip = "左右の揺れのずれ。90°＝ふつうの広がり／0°＝左右が同じ（モノのまま）／180°＝正反対（Tremolo なら左右に振れる自動パン）。上の段の実線と点線のずれが、そのままこの値です";
    constexpr const char* loCutTooltip = "この周波数より下は揺らしません（低音が濁らない・ベースやキックに挿すとき）。Off＝全部揺らす";
    constexpr const char* syncTooltip = "DAW のテンポに合わせる。★ 合わせているあいだは、揺れの位置を DAW の再生位置から直に作るので、どこから再生しても毎回まったく同じ音になります（判断しやすくするため）";
    constexpr const char* shapeTooltip = "波の形。Sine＝なめらか／Triangle＝直線的／Square＝切り替わる（角は 2 ms で丸めるのでプツッと鳴りません）／Random＝不規則（同じ所は毎回同じ値）。上の段の線の形が変わります";
    constexpr const char* stagesTooltip = "Phaser のオールパスの段数。多いほどくぼみが増えて、うねりが細かくなります（下の段で数えられます）。Phaser 以外では効きません";

    void setKnobTooltip (LabeledKnob& knob, const char* tooltip)
    {
        knob.slider.setTooltip (kavrel::utf8 (tooltip));
        knob.label.setTooltip (kavrel::utf8 (tooltip));
    }
}

KavrelModAudioProcessorEditor::KavrelModAudioProcessorEditor (KavrelModAudioProcessor& p) :
    KavrelScaledEditor (p), processor (p)
{
    setLookAndFeel (&modLookAndFeel);

    graph = std::make_unique<ModGraph> (&processor);
    meter = std::make_unique<LevelMeter> (&processor);
    addAndMakeVisible (*graph);
    addAndMakeVisible (*meter);

    // Header controls.
    presetBox.setJustificationType (juce::Justification::centred);
    presetBox.setTextWhenNothingSelected (kavrel::utf8 ("—"));
    addAndMakeVisible (presetBox);

    addAndMakeVisible (prevButton);
    addAndMakeVisible (nextButton);
    addAndMakeVisible (initButton);

    addAndMakeVisible (productsButton);
    addAndMakeVisible (howToButton);

    getProButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xFF5AA0FF));
    getProButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    addAndMakeVisible (getProButton);

    presetsButton.setName ("presets");
    addAndMakeVisible (presetsButton);

    // A/B.
    addAndMakeVisible (aButton);
    addAndMakeVisible (bButton);
    addAndMakeVisible (copyButton);

    addAndMakeVisible (undoButton);
    addAndMakeVisible (redoButton);

    // The MOD panel: this edition's controls, bound to their parameters.
    setupChoiceControl (typeControl, "TYPE", typeChoices, 0, kavrel::ids::type, false, kavrel::utf8 (typeTooltip));

    auto& parameters = processor.parameters;
    rateKnob = std::make_unique<LabeledKnob> (parameters, kavrel::ids::rate, "RATE", modKnobAccent);
    depthKnob = std::make_unique<LabeledKnob> (parameters, kavrel::ids::depth, "DEPTH", modKnobAccent);
    mixKnob = std::make_unique<LabeledKnob> (parameters, kavrel::ids::mix, "MIX", modKnobAccent);

    for (auto [knob, tooltip] : { std::pair { rateKnob.get(), rateTooltip },
                                  std::pair { depthKnob.get(), depthTooltip },
                                  std::pair { mixKnob.get(), mixTooltip } })
    {
        setKnobTooltip (*knob, tooltip);
        addAndMakeVisible (*knob);
    }

    // The SHAPE - PRO panel: the fixed settings of this edition, shown locked.
    feedbackKnob = std::make_unique<LabeledKnob> ("FEEDBACK", proAccent, "0 %", 0.5);
    stereoKnob = std::make_unique<LabeledKnob> ("STEREO", proAccent, kavrel::utf8 ("90°"), 0.5);
    loCutKnob = std::make_unique<LabeledKnob> ("LO CUT", proAccent, "Off", 0.0);

    setKnobTooltip (*feedbackKnob, feedbackTooltip);
    setKnobTooltip (*stereoKnob, stereoTooltip);
    setKnobTooltip (*loCutKnob, loCutTooltip);

    addAndMakeVisible (*feedbackKnob);
    addAndMakeVisible (*stereoKnob);
    addAndMakeVisible (*loCutKnob);

    setupChoiceControl (syncControl, "SYNC", syncChoices, 0, kavrel::ids::sync, true, kavrel::utf8 (syncTooltip));
    setupChoiceControl (shapeControl, "SHAPE", shapeChoices, 0, kavrel::ids::shape, true, kavrel::utf8 (shapeTooltip));
    setupChoiceControl (stagesControl, "STAGES", stagesChoices, 1, kavrel::ids::stages, true, kavrel::utf8 (stagesTooltip));

    setupSectionHeader (modHeader, "MOD", juce::Colour (0xFF4A90E2));
    setupSectionHeader (proHeader, "SHAPE  -  PRO", proAccent);
    addAndMakeVisible (modHeader);
    addAndMakeVisible (proHeader);

    // The look and feel was set before these children existed; sliders build their value boxes
    // from it (outline and text colours), so tell every child once.
    sendLookAndFeelChange();

    initialiseScaledEditor (defaultScale);

    // The preset browser is created here and added to the editor itself (unscaled).

    applyScale();
}

KavrelModAudioProcessorEditor::~KavrelModAudioProcessorEditor()
{
    juce::PopupMenu::dismissAllActiveMenus();
    setLookAndFeel (nullptr);
}

//==============================================================================
void KavrelModAudioProcessorEditor::setupChoiceControl (ChoiceControl& control, const juce::String& caption,
                                                        const juce::StringArray& items, int defaultIndex,
                                                        const juce::String& parameterId, bool proOnly,
                                                        const juce::String& tooltip)
{
    control.label.setText (caption, juce::dontSendNotification);
    control.label.setColour (juce::Label::textColourId, captionColour);
    control.label.setFont (juce::Font (10.0f, juce::Font::bold));
    control.label.setJustificationType (juce::Justification::centredLeft);
    control.label.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (control.label);

    control.box.addItemList (items, 1);
    control.box.setSelectedItemIndex (defaultIndex, juce::dontSendNotification);
    control.box.setScrollWheelEnabled (true);
    control.box.setName (caption);
    control.box.setTooltip (tooltip);
    addAndMakeVisible (control.box);

    if (proOnly)
    {
        control.box.setEnabled (false);
        control.box.setTooltip (tooltip + kavrel::utf8 (proSuffix));
        control.label.setAlpha (lockedAlpha);
        control.box.setAlpha (lockedAlpha);
        control.locked = true;
        return;
    }

    if (processor.parameters.getParameter (parameterId) != nullptr)
        control.attachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (
            processor.parameters, parameterId, control.box);
}

void KavrelModAudioProcessorEditor::setupSectionHeader (juce::Label& label, const juce::String& text, juce::Colour colour)
{
    label.setText (text, juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, colour);
    label.setFont (juce::Font (12.0f, juce::Font::bold));
    label.setJustificationType (juce::Justification::centredLeft);
    label.setBorderSize ({ 0, 4, 0, 0 });
    label.setInterceptsMouseClicks (false, false);
}

juce::ValueTree KavrelModAudioProcessorEditor::getSettingsTree()
{
    return processor.parameters.state;
}

int KavrelModAudioProcessorEditor::currentTypeIndex() const
{
    if (const auto* raw = processor.parameters.getRawParameterValue (kavrel::ids::type))
        return juce::roundToInt (raw->load (std::memory_order_relaxed));

    return 0;
}

void KavrelModAudioProcessorEditor::timerTick()
{
    const auto t = currentTypeIndex();

    if (t == lastTypeIndex)
        return;

    lastTypeIndex = t;
    modHeader.setColour (juce::Label::textColourId, typeAccentColour (t));

    // Feedback matters only for Flanger and Phaser (a locked knob stays dimmed anyway).
    feedbackKnob->setDimmed (t != 1 && t != 2);

    if (! stagesControl.locked)
        stagesControl.label.setColour (juce::Label::textColourId,
                                       t == 2 ? captionColour : captionColour.withAlpha ((juce::uint8) 0x73));

    repaint();
}
