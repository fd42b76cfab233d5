/*
 * Shows a notice about a newer version as a centred box over the dimmed editor, with a version
 * line, a change log and three buttons. The constructor sets the fixed texts and connects the
 * buttons, and setContent() fills in what depends on the release. All rectangles come from
 * computeLayout(), which both resized() and paint() call, so the children and the painted box
 * agree at every size. Clicks and Escape only reach the owner's callbacks; the dialog does not
 * close itself.
 */
#include "KavrelUpdateDialog.h"

#include "Common/AccessibleControls.h"
#include "Common/BilingualText.h"
#include "Common/EditorPalette.h"

#include <cmath>

namespace
{
    const juce::Colour titleColour { 0xFFE6EBF2 };
    const juce::Colour dimTextColour { kavrel::palette::greyText };
    const juce::Colour notesBackground { 0xFF141926 };
    const juce::Colour lineColour { 0xFF3A4658 };
    const juce::Colour boxColour { 0xFF1B2130 };
    const juce::Colour updateButtonColour { kavrel::palette::action };
    const juce::Colour quietButtonColour { 0xFF2A3244 };

    constexpr int padding = 20;    // px inside the box
    // Equals the padding (20), title (24) and version line (18) plus 4, which puts the rule inside
    // the 14 px gap that computeLayout() leaves there. Change these heights together.
    constexpr int lineOffset = 66; // px from the box's top to the rule under the version line
    constexpr float cornerRadius = 10.0f;

    int roundToNearest (double value) { return (int) std::lround (value); }

    void setUpLabel (juce::Label& label, const juce::Font& font, juce::Colour colour)
    {
        label.setFont (font);
        label.setColour (juce::Label::textColourId, colour);
        label.setJustificationType (juce::Justification::centredLeft);
        // Clicks on a label go through to the component behind it.
        label.setInterceptsMouseClicks (false, false);
    }

    void setUpButton (juce::TextButton& button, const juce::String& text, juce::Colour colour)
    {
        button.setButtonText (text);
        button.setColour (juce::TextButton::buttonColourId, colour);
        // Both the off and the on colour are set, so the text stays white whatever the button's
        // toggle state.
        button.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
        button.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    }
} // namespace

KavrelUpdateDialog::KavrelUpdateDialog()
{
    // Lets the dialog hold the focus itself, so keyPressed() also gets Escape when none of its
    // children is focused.
    setWantsKeyboardFocus (true);

    // Tab and Shift+Tab stay inside the notice while it is shown.
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    setTitle (kavrel::texts::newVersionAvailable.en);
    setDescription (kavrel::utf8 (kavrel::texts::newVersionAvailable.ja));

    setUpLabel (title, juce::Font (17.0f, juce::Font::bold), titleColour);
    title.setText (bothTexts (kavrel::texts::newVersionAvailable), juce::dontSendNotification);
    setUpLabel (versionLine, juce::Font (13.0f), dimTextColour);
    setUpLabel (changeLogHeading, juce::Font (12.0f, juce::Font::bold), dimTextColour);
    changeLogHeading.setText (bothTexts (kavrel::texts::changeLog), juce::dontSendNotification);

    notes.setMultiLine (true, true);
    notes.setReadOnly (true);
    notes.setScrollbarsShown (true);
    notes.setCaretVisible (false);
    notes.setPopupMenuEnabled (false);
    notes.setFont (juce::Font (12.5f));
    notes.setColour (juce::TextEditor::backgroundColourId, notesBackground);
    notes.setColour (juce::TextEditor::outlineColourId, lineColour);
    notes.setColour (juce::TextEditor::focusedOutlineColourId, lineColour);
    notes.setColour (juce::TextEditor::textColourId, titleColour);

    setUpButton (updateButton, bothTexts (kavrel::texts::update), updateButtonColour);
    setUpButton (skipButton, bothTexts (kavrel::texts::skipThisVersion), quietButtonColour);
    skipButton.setTooltip (kavrel::utf8 ("この版の知らせを二度と出しません（次の新しい版では また出ます）"));
    setUpButton (laterButton, bothTexts (kavrel::texts::later), quietButtonColour);
    laterButton.setTooltip (kavrel::utf8 ("いまは閉じます。次に画面を開いたとき また出ます"));

    // Titles in English, the Japanese tooltip (or text) as the description.
    updateButton.setTitle (kavrel::texts::update.en);
    updateButton.setDescription (kavrel::utf8 (kavrel::texts::update.ja));
    skipButton.setTitle (kavrel::texts::skipThisVersion.en);
    // Reads the tooltip back, so setTooltip() has to run before this.
    skipButton.setDescription (skipButton.getTooltip());
    laterButton.setTitle (kavrel::texts::later.en);
    laterButton.setDescription (laterButton.getTooltip());
    notes.setTitle (kavrel::texts::changeLog.en);
    notes.setDescription (kavrel::utf8 (kavrel::texts::changeLog.ja));

    // The owner may destroy the dialog from inside these callbacks: nothing of the dialog is
    // touched after a callback returns (the button itself checks for its own deletion).
    updateButton.onClick = [this]
    {
        // Each callback is optional: while it is unset, a click does nothing.
        if (onUpdate)
            onUpdate();
    };
    skipButton.onClick = [this]
    {
        if (onSkip)
            onSkip();
    };
    laterButton.onClick = [this]
    {
        if (onLater)
            onLater();
    };

    for (auto* child : std::initializer_list<juce::Component*> { &title, &versionLine, &changeLogHeading, &notes,
                                                                 &updateButton, &skipButton, &laterButton })
        addAndMakeVisible (child);
}

void KavrelUpdateDialog::setContent (const juce::String& productName, const juce::String& installedVersion,
                                     const juce::String& newVersion, const juce::String& notesText)
{
    // Versions are passed without a leading "v": "1.0" and "1.1" end the line with "v1.0 → v1.1".
    // The arrow is not ASCII, so it has to be decoded as UTF-8 explicitly.
    versionLine.setText (productName + "   v" + installedVersion + kavrel::utf8 (" → v") + newVersion,
                         juce::dontSendNotification);

    // Notes of nothing but white space count as empty and give the placeholder text. The false
    // below keeps the editor from sending a change message.
    const auto trimmed = notesText.trim();
    notes.setText (trimmed.isNotEmpty() ? trimmed : slashText (kavrel::texts::noChangeLog), false);
    notes.setCaretPosition (0); // and so the view to the start
}

//==============================================================================
KavrelUpdateDialog::Layout KavrelUpdateDialog::computeLayout (int width, int height)
{
    Layout layout;

    // 86 % of the component, within fixed limits: a width of 400 gives 344, 600 would give 516 and
    // is cut to 460, and 300 would give 258 and is raised to 280.
    const auto bw = juce::jlimit (280, 460, roundToNearest (0.86 * width));
    const auto bh = juce::jlimit (210, 300, roundToNearest (0.86 * height));
    layout.box = { width / 2 - bw / 2, height / 2 - bh / 2, bw, bh };

    // Every step takes at most what is left (Rectangle's removeFrom… clamp to the remaining size).
    juce::Rectangle<int> area (layout.box.getX() + padding, layout.box.getY() + padding,
                               juce::jmax (bw - 2 * padding, 0), juce::jmax (bh - 2 * padding, 0));

    layout.title = area.removeFromTop (24);
    layout.versionLine = area.removeFromTop (18);
    area.removeFromTop (14);

    // The button rows are taken from the bottom before the heading and the notes get their share,
    // so a low box shrinks the notes and not the buttons.
    layout.updateButton = area.removeFromBottom (32);
    area.removeFromBottom (8);
    auto row = area.removeFromBottom (30);
    area.removeFromBottom (12);

    const auto w = row.getWidth();
    // The 8 px gap is subtracted before the split, so 38 % applies to the space the two buttons
    // really share. In a 460 px box the row is 420 wide: 157 for "later", 8 for the gap and 255
    // for "skip".
    const auto laterWidth = juce::jmin (w, roundToNearest (0.38 * (w - 8)));
    layout.laterButton = row.removeFromLeft (laterWidth);
    row.removeFromLeft (juce::jmin (8, w - laterWidth));
    layout.skipButton = row;

    layout.changeLogHeading = area.removeFromTop (16);
    area.removeFromTop (4);
    // The notes get whatever height remains: 102 px in a box 300 high, 12 px in one 210 high.
    layout.notes = area;

    return layout;
}

void KavrelUpdateDialog::resized()
{
    const auto layout = computeLayout (getWidth(), getHeight());

    title.setBounds (layout.title);
    versionLine.setBounds (layout.versionLine);
    changeLogHeading.setBounds (layout.changeLogHeading);
    notes.setBounds (layout.notes);
    laterButton.setBounds (layout.laterButton);
    skipButton.setBounds (layout.skipButton);
    updateButton.setBounds (layout.updateButton);
}

void KavrelUpdateDialog::paint (juce::Graphics& g)
{
    // Black at about 69 % opacity over the whole component, so the editor behind stays visible but
    // dimmed.
    g.fillAll (juce::Colour (0xB0000000));

    const auto box = computeLayout (getWidth(), getHeight()).box;
    // Drawn before the box, whose fill then covers the inner part of the shadow.
    juce::DropShadow (juce::Colour (0x99000000), 18, {}).drawForRectangle (g, box);

    g.setColour (boxColour);
    g.fillRoundedRectangle (box.toFloat(), cornerRadius);
    g.setColour (lineColour);
    g.drawRoundedRectangle (box.toFloat(), cornerRadius, 1.0f);

    // The rule spans the same width as the content, with the padding left free on both sides.
    const auto lineY = (float) (box.getY() + lineOffset);
    const auto lineX = (float) (box.getX() + padding);
    g.drawLine (lineX, lineY, lineX + (float) juce::jmax (box.getWidth() - 2 * padding, 0), lineY, 1.0f);
}

// Call this once the dialog is on screen. Without a window, or while the button is not showing, it
// does nothing and does not try again later.
void KavrelUpdateDialog::takeInitialFocus()
{
    // Only while the window has the system's focus: a notice never takes it from the host.
    if (auto* peer = getPeer(); peer != nullptr && peer->isFocused() && updateButton.isShowing())
        updateButton.grabKeyboardFocus();
}

bool KavrelUpdateDialog::keyPressed (const juce::KeyPress& key)
{
    // Goes first: a key this helper has used is finished and is not checked for Escape.
    if (kavrel::access::tabIntoContainer (*this, key))
        return true;

    const auto mods = key.getModifiers();

    // Only Escape without Shift, Ctrl or Alt counts as "later"; with one of them held, the key is
    // passed on.
    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! mods.isShiftDown() && ! mods.isCtrlDown()
        && ! mods.isAltDown())
    {
        if (onLater)
            onLater();

        // The key counts as used even if onLater is unset. The owner may have destroyed the dialog
        // in the callback, so no member may be read from here on.
        return true;
    }

    // Unused keys travel on to the parent components.
    return false;
}
