/*
 * Checks the labelled knob and the editor's look-and-feels mostly by direct calls, without
 * synthesised input. The knob cases compare its layout and its locked and dimmed states with fixed
 * values, and the font cases call fitFont with chosen widths. The drawing cases render a label
 * into a transparent image and measure the alpha left there, so they need no reference pictures.
 * Cases that need parameters or a whole editor build a processor whose preset file lies in a
 * scratch home. Every case creates its own objects, so their order does not matter.
 */
#include "EditorTestSupport.h"

#include "Editor/KavrelHelpButton.h"

using Rect = juce::Rectangle<int>;

namespace
{
    // Only fills the knobs' colour argument; no case here checks how it is drawn.
    const juce::Colour accent { 0xFF9AA6B8 };
}

TEST (LabeledKnobGeometry, CaptionAboveSliderInTheCentredBlock)
{
    struct Case
    {
        int width, height;
        Rect caption, slider;
    };

    // In the first case the caption (13) and the slider (97) form a block 110 high; centred in 160
    // it starts at (160 - 110) / 2 = 25, and the slider follows at 25 + 13 = 38. In the second the
    // block fills the whole height, 13 + 95 = 108, so it starts at 0.
    const Case cases[] = {
        { 82, 160, { 0, 25, 82, 13 }, { 0, 38, 82, 97 } },
        { 223, 108, { 0, 0, 223, 13 }, { 0, 13, 223, 95 } },
        // Too low for a 24 px knob: the block is cut to the knob's height.
        { 60, 30, { 0, 0, 60, 13 }, { 0, 13, 60, 17 } },
    };

    for (const auto& c : cases)
    {
        LabeledKnob knob ("RATE", accent, "x", 0.5);
        knob.setSize (c.width, c.height);
        EXPECT_EQ (knob.label.getBounds(), c.caption) << "caption of a " << c.width << " x " << c.height << " knob";
        EXPECT_EQ (knob.slider.getBounds(), c.slider) << "slider of a " << c.width << " x " << c.height << " knob";
    }
}

TEST (LabeledKnobState, DisplayOnlyKnobIsLockedDimmedAndReachableForItsTooltip)
{
    // This constructor takes a fixed value text and a proportion instead of a parameter. 1.7 is
    // out of range on purpose, for the limit check below.
    LabeledKnob knob ("FEEDBACK", accent, "0 %", 1.7);

    EXPECT_TRUE (knob.isLocked());
    EXPECT_TRUE (knob.isDimmed());
    EXPECT_FALSE (knob.slider.isEnabled());
    // JUCE stores a component's alpha in 8 bits, so 0.45 comes back as 115 / 255, about 0.451;
    // hence the tolerance.
    EXPECT_NEAR (knob.slider.getAlpha(), 0.45f, 0.01f);
    EXPECT_NEAR (knob.label.getAlpha(), 0.45f, 0.01f);
    EXPECT_DOUBLE_EQ (knob.slider.getValue(), 1.0) << "proportion not limited to 0..1";
    EXPECT_EQ (knob.slider.getTextFromValue (0.3), "0 %") << "value text must not follow the value";
    EXPECT_EQ (knob.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);

    // The disabled slider ignores clicks and drags (tests/Editor/MainEditorTest drives them);
    // the mouse must still reach it, or its tooltip never shows.
    bool clicksSelf = false, clicksChildren = false;
    knob.getInterceptsMouseClicks (clicksSelf, clicksChildren);
    EXPECT_TRUE (clicksSelf) << "the mouse must reach a display-only knob";

    // The lock outranks dimming: the call that lights a parameter knob again must leave this one
    // dimmed and disabled.
    knob.setDimmed (false);
    EXPECT_TRUE (knob.isDimmed()) << "setDimmed(false) lit a locked knob";
    EXPECT_FALSE (knob.slider.isEnabled()) << "setDimmed(false) enabled a locked knob";
    EXPECT_NEAR (knob.slider.getAlpha(), 0.45f, 0.01f);
}

TEST (LabeledKnobState, EmptyValueTextMeansNoValueBox)
{
    LabeledKnob knob ("LO CUT", accent, {}, 0.0);
    EXPECT_EQ (knob.slider.getTextBoxPosition(), juce::Slider::NoTextBox);
}

TEST (LabeledKnobState, ParameterKnobDimsAndRestores)
{
    // The order of declaration matters: the knobs go first, then the processor whose parameters
    // they are attached to, and the scratch folder last.
    kavrel::test::ScratchHome home;
    KavrelModAudioProcessor processor { home.get().getChildFile ("UserPresets.xml") };

    LabeledKnob bound (processor.parameters, kavrel::ids::depth, "DEPTH", accent);
    ASSERT_NE (bound.attachment, nullptr) << "depth knob not bound";
    EXPECT_TRUE (bound.slider.isEnabled());
    EXPECT_FALSE (bound.slider.isTextBoxEditable() == false) << "value box of a parameter knob must be editable";
    // A plain JUCE slider ends at 10, so 100 can only have come from the parameter's range.
    EXPECT_DOUBLE_EQ (bound.slider.getMaximum(), 100.0) << "range not taken from the parameter";

    bound.setDimmed (true);
    EXPECT_FALSE (bound.slider.isEnabled());
    EXPECT_NEAR (bound.label.getAlpha(), 0.45f, 0.01f);

    bound.setDimmed (false);
    EXPECT_TRUE (bound.slider.isEnabled());
    EXPECT_NEAR (bound.label.getAlpha(), 1.0f, 0.01f);

    // An unknown ID must yield a working knob without an attachment. Having no parameter is thus
    // not the same as being locked, which the display-only knob is.
    LabeledKnob unbound (processor.parameters, "nosuchid", "X", accent);
    EXPECT_EQ (unbound.attachment, nullptr) << "knob bound to a parameter that does not exist";
    EXPECT_TRUE (unbound.slider.isEnabled()) << "an unbound knob stays enabled";
    EXPECT_FALSE (unbound.isLocked());
}

TEST (LabelShrinkToFit, KeepsFittingTextAndStopsAtNinePixels)
{
    // Must exist before the text is measured, since the width depends on the typeface, and must
    // stay alive for the fitFont calls.
    ModLookAndFeel lookAndFeel; // installs the editor's typeface
    const juce::Font font (11.0f);
    const juce::String text = "FEEDBACK";
    // Rounded up with 2 px to spare, so rounding alone cannot make the text count as too wide.
    const auto fullWidth = (int) std::ceil (font.getStringWidthFloat (text)) + 2;

    EXPECT_FLOAT_EQ (KavrelKnobLookAndFeel::fitFont (font, text, fullWidth).getHeight(), 11.0f)
        << "a text that fits must keep its font";

    // Six pixels less is a mild squeeze: the height must land strictly between 9 and 11, which in
    // half-pixel steps leaves 10.5, 10 or 9.5.
    const auto shrunk = KavrelKnobLookAndFeel::fitFont (font, text, fullWidth - 6);
    EXPECT_LT (shrunk.getHeight(), 11.0f) << "a text that does not fit must shrink";
    EXPECT_GT (shrunk.getHeight(), 9.0f);
    // A height of 10 gives a difference of 1.0 and a remainder of 0, while 10.3 would leave about
    // 0.2. Halves are exact in floating point, so the comparison with 0 is sound.
    EXPECT_FLOAT_EQ (std::fmod (11.0f - shrunk.getHeight(), 0.5f), 0.0f) << "shrinks in 0.5 px steps";

    // The word cannot fit into 3 px at any of these heights, so only the lower limit ends the
    // shrinking.
    EXPECT_FLOAT_EQ (KavrelKnobLookAndFeel::fitFont (font, text, 3).getHeight(), 9.0f)
        << "shrinking must stop at height 9";
    EXPECT_FLOAT_EQ (KavrelKnobLookAndFeel::fitFont (juce::Font (8.0f), text, 3).getHeight(), 8.0f)
        << "a font at or below 9 px is left alone";
    // With no text or no width there is nothing to fit, and the font must come back unchanged
    // rather than at the lower limit.
    EXPECT_FLOAT_EQ (KavrelKnobLookAndFeel::fitFont (font, {}, 3).getHeight(), 11.0f);
    EXPECT_FLOAT_EQ (KavrelKnobLookAndFeel::fitFont (font, text, 0).getHeight(), 11.0f);
}

TEST (LabelDrawing, DisabledLabelDrawsAtHalfAlphaWithoutEllipsis)
{
    ModLookAndFeel lookAndFeel;

    // Returns the highest alpha of any pixel drawn. The image starts transparent, so all alpha
    // comes from the text, and a peak does not depend on how much of the text fits.
    auto inkOf = [&] (bool enabled, int width)
    {
        juce::Label label;
        label.setLookAndFeel (&lookAndFeel);
        label.setText ("WWWWWWWWWW", juce::dontSendNotification);
        label.setColour (juce::Label::textColourId, juce::Colours::white);
        label.setFont (juce::Font (11.0f));
        // Without a border the whole width belongs to the text, which matters for the 30 px case.
        label.setBorderSize ({});
        label.setEnabled (enabled);
        label.setBounds (0, 0, width, 20);

        juce::Image image (juce::Image::ARGB, width, 20, true);
        juce::Graphics g (image);
        lookAndFeel.drawLabel (g, label);
        label.setLookAndFeel (nullptr);

        int brightest = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                brightest = juce::jmax (brightest, (int) image.getPixelAt (x, y).getAlpha());
        return brightest;
    };

    const auto enabled = inkOf (true, 200);
    const auto disabled = inkOf (false, 200);
    EXPECT_GT (enabled, 200) << "enabled text not drawn at full alpha";
    // With a peak of 255 the integer half is 127, so 124 to 130 passes; the margin absorbs
    // rounding in the blending.
    EXPECT_NEAR (disabled, enabled / 2, 3) << "disabled text must draw at half alpha";

    // Far too narrow: drawn at 9 px and clipped; an ellipsis would end in three dots.
    EXPECT_GT (inkOf (true, 30), 0) << "clipped text must still draw";
}

TEST (MenuParent, MenusOpenInsideTheCanvasOrOnTheDesktop)
{
    kavrel::test::ScratchHome home;
    KavrelModAudioProcessor processor { home.get().getChildFile ("UserPresets.xml") };
    // Declared after the processor it refers to, so that it is destroyed first.
    KavrelModAudioProcessorEditor editor (processor);
    ModLookAndFeel lookAndFeel;

    EXPECT_EQ (lookAndFeel.getParentComponentForMenuOptions (juce::PopupMenu::Options()), nullptr)
        << "a menu with neither parent nor target must be a desktop window";

    // The rate knob's slider lies inside the editor's canvas, so the look-and-feel has to find the
    // canvas from the target alone.
    auto& slider = part<LabeledKnob> (editor, "rate").slider;
    EXPECT_EQ (lookAndFeel.getParentComponentForMenuOptions (juce::PopupMenu::Options().withTargetComponent (&slider)),
               &editor.getCanvas())
        << "a control's menu must open inside the scaled canvas";

    // Unrelated to the editor, so the result shows which option was used: the target would lead to
    // the canvas, the named parent leads here.
    juce::Component elsewhere;
    EXPECT_EQ (lookAndFeel.getParentComponentForMenuOptions (
                   juce::PopupMenu::Options().withTargetComponent (&slider).withParentComponent (&elsewhere)),
               &elsewhere)
        << "a named parent wins";

    // This target has no canvas around it, so its menu falls back to a desktop window, as with no
    // target at all.
    juce::Component loose;
    EXPECT_EQ (lookAndFeel.getParentComponentForMenuOptions (juce::PopupMenu::Options().withTargetComponent (&loose)),
               nullptr);
}

TEST (LookAndFeelColours, BothLookAndFeelsChangeTheSameSixColours)
{
    ModLookAndFeel lookAndFeel;

    // Values are ARGB: 0x00000000 makes the text box outline fully transparent, while the other
    // five are opaque.
    const std::pair<int, juce::uint32> colours[] = {
        { juce::Slider::textBoxTextColourId, 0xFFFFFFFF },  { juce::Slider::textBoxOutlineColourId, 0x00000000 },
        { juce::ComboBox::backgroundColourId, 0xFF2A2E36 }, { juce::ComboBox::textColourId, 0xFFFFFFFF },
        { juce::ComboBox::outlineColourId, 0xFF3A3F49 },    { juce::PopupMenu::backgroundColourId, 0xFF23262D },
    };

    for (auto [id, argb] : colours)
    {
        EXPECT_EQ (lookAndFeel.findColour (id).getARGB(), argb) << "colour id 0x" << std::hex << id;
        // The knobs' look-and-feel is an object with a colour table of its own, so a colour set in
        // only one of the two would go unnoticed without this second check.
        EXPECT_EQ (lookAndFeel.knobLookAndFeel.findColour (id).getARGB(), argb)
            << "knob colour id 0x" << std::hex << id;
    }
}

TEST (LabelDrawing, BoldTextKeepsItsWeightWithTheSingleWeightTypeface)
{
    ModLookAndFeel lookAndFeel;

    // Sums the alpha over all pixels, unlike the peak used for the disabled label: bold strokes
    // cover more pixels but need not be any more opaque, so a peak could not tell the two styles
    // apart.
    auto inkOf = [&] (int style)
    {
        juce::Label label;
        label.setText ("SHAPE  -  PRO", juce::dontSendNotification);
        label.setColour (juce::Label::textColourId, juce::Colours::white);
        label.setFont (juce::Font (12.0f, style));
        label.setBounds (0, 0, 200, 20);

        juce::Image image (juce::Image::ARGB, 200, 20, true);
        juce::Graphics g (image);
        lookAndFeel.drawLabel (g, label);

        double ink = 0.0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                ink += image.getPixelAt (x, y).getFloatAlpha();
        return ink;
    };

    const auto plain = inkOf (juce::Font::plain);
    // Checked first because the comparison below is relative: if plain text drew nothing, the
    // slightest bold ink would pass.
    EXPECT_GT (plain, 0.0) << "plain text drew nothing";
    // The factor asks for over 10 % more ink, so a plain sum of 300 needs more than 330 in bold;
    // differences in edge smoothing alone should not pass for weight.
    EXPECT_GT (inkOf (juce::Font::bold), plain * 1.1) << "bold text drew no heavier than plain";
}
