/*
 * Lays a preset browser over the editor: category buttons on the left, a scrolling grid of tiles
 * on the right, and a name entry that takes their place while a preset is being saved. show()
 * rebuilds the buttons, and showCategory() rebuilds the tiles from the factory list or the user
 * store. Tiles only call back into the panel, which tells its owner what was chosen and then hides
 * itself. nameEntryActive is shared by layout, painting, focus and Escape, so it has to be set
 * before resized() or takeFocus() runs.
 */
#include "PresetPanel.h"

#include "Common/AccessibleControls.h"
#include "Common/BilingualText.h"
#include "Common/EditorPalette.h"
#include "Processor/FactoryPresets.h"

namespace
{
    // Added as the last entry of categories, and showCategory() recognises it by that position,
    // not by this text.
    const char* const myPresetsCategory = "My Presets";

    // Accents of the factory categories, picked by category index; getCategoryAccent() starts over
    // after the eleventh.
    constexpr juce::uint32 categoryPalette[] = { 0xFF9AA6B8, 0xFFE9608E, 0xFFE0A13A, 0xFFC069E0, 0xFF8B7BF0, 0xFF4FBF6B,
                                                 0xFF4A90E2, 0xFFA9CF4A, 0xFF45C0B0, 0xFF33C1C9, 0xFFE0565F };
    constexpr juce::uint32 userAccent = 0xFF8FA0B8;

    // Grid geometry in window pixels.
    constexpr int scrollBarThickness = 10;
    constexpr int tileGap = 10;
    // Tile height plus a 10 pixel gap between rows. It is a number of its own, so it has to change
    // together with tileHeight.
    constexpr int rowPitch = 96;
    constexpr int tileHeight = 86;
    constexpr int deleteZone = 34; // the top-right square of a user tile that deletes it

    // The delete cross of a user tile, for the keyboard and assistive technology: it takes no
    // clicks and paints nothing (the tile paints the cross and takes its clicks); with the
    // keyboard focus, Enter, Space or Delete deletes.
    class DeleteTarget : public juce::Component
    {
    public:
        std::function<void()> onDelete;

        DeleteTarget()
        {
            // The target lies on top of the tile's corner; if it caught the mouse, the tile would
            // no longer see hovering or clicks on its own cross.
            setInterceptsMouseClicks (false, false);
            setWantsKeyboardFocus (true);
        }

        bool keyPressed (const juce::KeyPress& key) override
        {
            const auto code = key.getKeyCode();

            if (key.getModifiers().isAnyModifierKeyDown()
                || (code != juce::KeyPress::returnKey && code != juce::KeyPress::spaceKey
                    && code != juce::KeyPress::deleteKey))
                return false;

            if (onDelete)
                onDelete();

            // Reporting the key as used stops it here. JUCE passes an unused key on to the parent,
            // and the tile would take Enter or Space as a click on the preset.
            return true;
        }

        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
        {
            // Assistive technology presses the button through this action, without a key or mouse
            // event, so it needs its own way to onDelete. The component owns its handler, so the
            // captured pointer lives as long as the action does.
            return std::make_unique<juce::AccessibilityHandler> (
                *this, juce::AccessibilityRole::button,
                juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press,
                                                        [this]
                                                        {
                                                            if (onDelete)
                                                                onDelete();
                                                        }));
        }
    };

    // One tile of the grid. It only reports clicks; the panel decides what they do. With the
    // keyboard focus, Enter or Space clicks it.
    class Card : public juce::Component
    {
    public:
        Card() { setWantsKeyboardFocus (true); }

        // Has to be set before addDeleteTarget(), which builds the cross's accessible name from
        // it.
        juce::String title;
        juce::Colour accent;
        // Turned on by addDeleteTarget(); without it no cross is painted and the corner acts like
        // the rest of the tile.
        bool deletable = false;
        // Changes the painting only: a darker base with an outline in place of the accent bar and
        // dot.
        bool isSaveCard = false;
        // Runs inside this tile's own event handler, so it must not destroy the tile.
        // showCategory() does destroy it, and so cannot be called directly from here.
        std::function<void()> onClick;
        std::function<void()> onDelete;
        bool hovered = false;
        bool deleteHovered = false;

        void mouseMove (const juce::MouseEvent& event) override
        {
            const auto over = isInDeleteZone (event.getPosition());

            // Moves arrive constantly, so the tile repaints only when the pointer crosses the
            // border of the delete corner.
            if (over != deleteHovered)
            {
                deleteHovered = over;
                repaint();
            }
        }

        void mouseEnter (const juce::MouseEvent&) override
        {
            hovered = true;
            repaint();
        }

        void mouseExit (const juce::MouseEvent&) override
        {
            hovered = false;
            // No further move arrives once the pointer has left, so the cross has to lose its
            // highlight here.
            deleteHovered = false;
            repaint();
        }

        // Ends a press that began on this tile, wherever the pointer is released.
        void mouseUp (const juce::MouseEvent& event) override
        {
            if (isInDeleteZone (event.getPosition()))
            {
                if (onDelete)
                    onDelete();
            }
            else if (onClick)
            {
                onClick();
            }
        }

        void paint (juce::Graphics& g) override
        {
            const auto w = getWidth();
            const auto h = getHeight();
            // Leaves a margin of 4 pixels on each side: a tile 235 wide gets a 227 wide body. The
            // clamp gives 0 instead of a negative size for a tile under 8 pixels.
            const auto innerW = (float) juce::jmax (w - 8, 0);
            const auto innerH = (float) juce::jmax (h - 8, 0);

            auto base = juce::Colour (isSaveCard ? 0xFF1C2431 : 0xFF232A38);

            if (hovered)
                base = base.brighter (0.1f);

            g.setColour (base);
            g.fillRoundedRectangle (4.0f, 4.0f, innerW, innerH, 8.0f);

            if (isSaveCard)
            {
                g.setColour (juce::Colour (kavrel::palette::greyText));
                // Set in by half a pixel so that the 1 pixel outline falls on whole pixels and
                // stays sharp.
                g.drawRoundedRectangle (4.5f, 4.5f, juce::jmax (innerW - 1.0f, 0.0f), juce::jmax (innerH - 1.0f, 0.0f),
                                        8.0f, 1.0f);
            }
            else
            {
                g.setColour (accent);
                g.fillRoundedRectangle (4.0f, 4.0f, innerW, 4.0f, 2.0f);
                g.fillEllipse (14.0f, 20.0f, 12.0f, 12.0f);
            }

            g.setColour (isSaveCard ? juce::Colours::white.withAlpha ((juce::uint8) 0xD9) : juce::Colours::white);
            g.setFont (juce::Font (13.0f, juce::Font::bold));
            g.drawText (title, juce::Rectangle<int> (10, 8, juce::jmax (w - 20, 0), juce::jmax (h - 16, 0)),
                        juce::Justification::centredBottom, true);

            if (! deletable)
                return;

            // The corner shrinks with a tile smaller than itself, so the disc and the cross stay
            // inside the tile.
            const auto s = juce::jmin (w, deleteZone);
            const auto t = juce::jmin (h, deleteZone);

            if (deleteHovered)
            {
                g.setColour (juce::Colour (kavrel::palette::alert));
                g.fillEllipse ((float) (w - s + 6), 6.0f, (float) juce::jmax (s - 12, 0),
                               (float) juce::jmax (t - 12, 0));
            }

            // The cross shares its centre with the hover disc. On a tile 235 wide the disc spans x
            // 207 to 229 and y 6 to 28, and the cross x 213 to 223 and y 12 to 22.
            const auto left = (float) (w - s + 12);
            const auto top = 12.0f;
            const auto right = left + (float) juce::jmax (s - 24, 0);
            const auto bottom = top + (float) juce::jmax (t - 24, 0);

            g.setColour (deleteHovered ? juce::Colours::white : juce::Colours::white.withAlpha ((juce::uint8) 0x8C));
            g.drawLine (left, top, right, bottom, 2.0f);
            g.drawLine (left, bottom, right, top, 2.0f);
        }

        bool keyPressed (const juce::KeyPress& key) override
        {
            const auto code = key.getKeyCode();

            // A key with a modifier is left unused, so a shortcut such as Ctrl+Enter can still be
            // handled further up.
            if (key.getModifiers().isAnyModifierKeyDown()
                || (code != juce::KeyPress::returnKey && code != juce::KeyPress::spaceKey))
                return false;

            if (onClick)
                onClick();

            return true;
        }

        // A tile reached by Tab scrolls into the view.
        void focusGained (FocusChangeType) override
        {
            if (auto* view = findParentComponentOfClass<juce::Viewport>())
            {
                const auto area = view->getViewArea();

                // Tile and view area are both in the content's coordinates. A tile above the view
                // is aligned to its top, one below to its bottom, and one fully in view moves
                // nothing: with a view 300 high at position 0, a tile spanning 288 to 374 scrolls
                // it to 74.
                if (getY() < area.getY())
                    view->setViewPosition (0, getY());
                else if (getBottom() > area.getBottom())
                    view->setViewPosition (0, getBottom() - area.getHeight());
            }
        }

        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
        {
            return std::make_unique<juce::AccessibilityHandler> (
                *this, juce::AccessibilityRole::button,
                juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press,
                                                        [this]
                                                        {
                                                            if (onClick)
                                                                onClick();
                                                        }));
        }

        // Gives a deletable tile its delete target (over the cross, in the top-right corner).
        void addDeleteTarget (std::function<void()> deleteAction)
        {
            deletable = true;
            // The tile keeps one copy for mouse clicks and the target gets the other for keys and
            // assistive technology. The copy has to be made before the move below, which may leave
            // deleteAction empty.
            onDelete = deleteAction;
            deleteTarget = std::make_unique<DeleteTarget>();
            deleteTarget->onDelete = std::move (deleteAction);
            deleteTarget->setTitle ("Delete " + title);
            addAndMakeVisible (*deleteTarget);
        }

        // addDeleteTarget() does not place the target, so the tile must be given its size
        // afterwards; showCategory() does so by calling layoutCards() once the tiles are built.
        void resized() override
        {
            if (deleteTarget != nullptr)
                deleteTarget->setBounds (getWidth() - juce::jmin (getWidth(), deleteZone), 0,
                                         juce::jmin (getWidth(), deleteZone), juce::jmin (getHeight(), deleteZone));
        }

    private:
        // Null for factory tiles and the save tile.
        std::unique_ptr<DeleteTarget> deleteTarget;

        bool isInDeleteZone (juce::Point<int> position) const
        {
            return deletable && position.x > getWidth() - deleteZone && position.y < deleteZone;
        }
    };
} // namespace

PresetPanel::PresetPanel (UserPresetStore& storeToUse) : store (storeToUse)
{
    setVisible (false);
    setWantsKeyboardFocus (true);
    // Keeps Tab among the panel's own controls while it covers the editor; setFocusOrder() numbers
    // the stops inside this container.
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    setTitle ("Presets");

    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (scrollBarThickness);
    viewport.setWantsKeyboardFocus (false); // Tab goes to the tiles, which scroll into view
    addAndMakeVisible (viewport);

    closeButton.setName ("close");
    closeButton.setTitle ("Close");
    closeButton.onClick = [this] { setVisible (false); };
    addAndMakeVisible (closeButton);

    nameEditor.setName ("presetName");
    nameEditor.setTitle ("Preset name");
    nameEditor.setJustification (juce::Justification::centredLeft);
    nameEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xFF0F141C));
    nameEditor.setColour (juce::TextEditor::textColourId, juce::Colours::white);
    nameEditor.setColour (juce::TextEditor::outlineColourId, juce::Colour (kavrel::palette::divider));
    nameEditor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (kavrel::palette::modAccent));
    nameEditor.onReturnKey = [this] { commitSave(); };
    // While the name field has the focus it uses up Escape itself, so keyPressed() of the panel
    // would not see it.
    nameEditor.onEscapeKey = [this] { cancelNameEntry(); };
    // The three name entry controls are added hidden; beginNameEntry() shows them.
    addChildComponent (nameEditor);

    saveButton.setName ("save");
    saveButton.setTitle ("Save");
    saveButton.onClick = [this] { commitSave(); };
    addChildComponent (saveButton);

    cancelButton.setName ("cancel");
    cancelButton.setTitle ("Cancel");
    cancelButton.onClick = [this] { cancelNameEntry(); };
    addChildComponent (cancelButton);
}

// Detaching in the body means that viewport no longer points to content when the members are
// destroyed, whatever their order.
PresetPanel::~PresetPanel()
{
    // The cards live in content, which the viewport shows but does not own.
    viewport.setViewedComponent (nullptr, false);
}

// The double modulo maps any index into the palette, negative ones included: with eleven colours,
// 12 gives 1, and -1 gives -1, then 10.
juce::Colour PresetPanel::getCategoryAccent (int categoryIndex)
{
    constexpr int paletteSize = (int) std::size (categoryPalette);
    return juce::Colour (categoryPalette[((categoryIndex % paletteSize) + paletteSize) % paletteSize]);
}

// Opens the panel on the category viewed last, or on the first one if that index no longer exists.
// The contents are rebuilt while the panel is still hidden, so presets added since the last time
// appear.
void PresetPanel::show()
{
    // The panel can be closed in the middle of a name entry, so each opening goes back to
    // browsing.
    nameEntryActive = false;
    hideNameEntryControls();
    rebuildCategories();

    if (! juce::isPositiveAndBelow (currentCategory, categories.size()))
        currentCategory = 0;

    showBrowsingControls();
    showCategory (currentCategory);

    setVisible (true);
    toFront (true);
    // The category buttons were just created and have no bounds yet, and becoming visible does not
    // cause a layout.
    resized();
    // Comes last because takeFocus() does nothing until the panel is on screen.
    takeFocus();
}

void PresetPanel::takeFocus()
{
    if (! isShowing())
        return;

    // The array returns null for an index out of range, so a missing button leaves the focus where
    // it is.
    if (nameEntryActive)
        nameEditor.grabKeyboardFocus();
    else if (auto* button = categoryButtons[currentCategory]; button != nullptr)
        button->grabKeyboardFocus();
}

void PresetPanel::rebuildCategories()
{
    for (auto* button : categoryButtons)
        removeChildComponent (button);

    categoryButtons.clear();

    categories = getFactoryPresetCategories();
    categories.add (myPresetsCategory);

    for (int i = 0; i < categories.size(); ++i)
    {
        auto* button = categoryButtons.add (new juce::TextButton (categories[i]));
        // A click must not flip the button's state by itself; showCategory() sets the state of the
        // whole row, so a second click on the current category leaves it checked.
        button->setClickingTogglesState (false);
        button->setToggleable (true); // the category on view is reported as checked
        button->setColour (juce::TextButton::buttonColourId, juce::Colour (0xFF1B2330));
        button->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xFF2C3646));
        button->setColour (juce::TextButton::textColourOffId, juce::Colour (kavrel::palette::greyText));
        button->setColour (juce::TextButton::textColourOnId, juce::Colours::white);
        // showCategory() replaces the tiles but not these buttons, so the button survives its own
        // click.
        button->onClick = [this, i]
        {
            if (juce::isPositiveAndBelow (i, categories.size()))
                showCategory (i);

            repaint();
        };
        addAndMakeVisible (button);
    }
}

// Replaces the tiles with those of one category and scrolls back to the top. An index out of range
// leaves the current view untouched.
void PresetPanel::showCategory (int index)
{
    if (! juce::isPositiveAndBelow (index, categories.size()))
        return;

    currentCategory = index;
    // Destroys the old tiles together with their callbacks, so no tile may be in the middle of an
    // event here.
    cards.clear();

    auto addCard = [this] (const juce::String& title, juce::Colour accent) -> Card&
    {
        auto* card = new Card();
        card->title = title;
        card->accent = accent;
        card->setName (title);
        card->setTitle (title);
        cards.add (card);
        return *card;
    };

    if (index == categories.size() - 1)
    {
        for (const auto& name : store.getPresetNames())
        {
            auto& card = addCard (name, juce::Colour (userAccent));
            // The callbacks keep their own copy of the name, since the loop variable is gone by
            // the time the tile is clicked.
            card.onClick = [this, name]
            {
                if (onUserPresetChosen)
                    onUserPresetChosen (name);

                // Hiding comes after the report, so the owner learns of the choice before it gets
                // onHidden.
                setVisible (false);
            };
            // The rebuild after the delete destroys this card, so the work runs later, and only
            // if the panel still exists then.
            card.addDeleteTarget (
                [this, name]
                {
                    juce::MessageManager::callAsync (
                        [safeThis = juce::Component::SafePointer<PresetPanel> (this), name]
                        {
                            if (safeThis != nullptr)
                                safeThis->deleteUserPreset (name);
                        });
                });
        }

        // The save tile follows the user's presets, and stands alone when the store lists none.
        // Its accent stays empty because paint() uses none for this kind of tile.
        auto& saveCard = addCard (pickText (kavrel::texts::saveCurrent, english), {});
        saveCard.isSaveCard = true;
        saveCard.onClick = [this] { beginNameEntry(); };
    }
    else
    {
        const auto& category = categories[index];
        const auto& presets = getFactoryPresets();

        for (int i = 0; i < (int) presets.size(); ++i)
        {
            if (juce::String (juce::CharPointer_UTF8 (presets[(size_t) i].category)) != category)
                continue;

            auto& card =
                addCard (juce::String (juce::CharPointer_UTF8 (presets[(size_t) i].name)), getCategoryAccent (index));
            // Reports the position in the whole factory list, not the place within the category:
            // if a category's first preset is entry 7 of the list, its first tile reports 7.
            card.onClick = [this, i]
            {
                if (onFactoryPresetChosen)
                    onFactoryPresetChosen (i);

                setVisible (false);
            };
        }
    }

    for (auto* card : cards)
        content.addAndMakeVisible (card);

    // Sending a notification would count as a click on the button and call showCategory() again
    // from inside itself.
    for (int i = 0; i < categoryButtons.size(); ++i)
        categoryButtons[i]->setToggleState (i == index, juce::dontSendNotification);

    viewport.setViewPosition (0, 0);
    layoutCards();
    setFocusOrder();
}

// Runs from the message queue after the tile's event has ended, so rebuilding the tiles is allowed
// here. The owner is told and the grid rebuilt even if the removal fails, so both follow what the
// store holds.
void PresetPanel::deleteUserPreset (const juce::String& name)
{
    if (! store.removePreset (name))
        showSaveError (english);

    if (onPresetsChanged)
        onPresetsChanged();

    // Uses the category on view now, which may have changed since the cross was clicked.
    showCategory (currentCategory);
}

// Swaps the grid for the name entry. The save tile calls this from its own click, so the tiles are
// hidden rather than destroyed.
void PresetPanel::beginNameEntry()
{
    nameEntryActive = true;

    for (auto* button : categoryButtons)
        button->setVisible (false);

    viewport.setVisible (false);

    nameEditor.clear();
    nameEditor.setTextToShowWhenEmpty (pickText (kavrel::texts::enterPresetName, english),
                                       juce::Colour (kavrel::palette::greyText));
    saveButton.setButtonText (pickText (kavrel::texts::save, english));

    nameEditor.setVisible (true);
    saveButton.setVisible (true);
    cancelButton.setVisible (true);
    // resized() places the name field and its buttons only while nameEntryActive is set, so they
    // get their bounds here.
    resized();

    setFocusOrder();
    // The argument also moves the keyboard focus, so typing goes straight into the field.
    nameEditor.toFront (true);
    repaint();
}

// Ends the name entry in every case, then goes back to the grid. A name with an unstorable
// character brings up a message, and an empty one is dropped silently; neither reaches the store.
void PresetPanel::commitSave()
{
    const auto name = UserPresetStore::trimName (nameEditor.getText());
    nameEntryActive = false;
    hideNameEntryControls();

    if (const auto unstorable = UserPresetStore::findUnstorableCharacter (name); unstorable != 0)
    {
        showNameNotStorable (unstorable, english);
    }
    else if (name.isNotEmpty())
    {
        // onUserPresetSaved is called only for a successful save, while onPresetsChanged below
        // follows a failed one too.
        if (store.savePreset (name))
        {
            if (onUserPresetSaved)
                onUserPresetSaved (name);
        }
        else
        {
            showSaveError (english);
        }

        if (onPresetsChanged)
            onPresetsChanged();
    }

    showBrowsingControls();
    // Rebuilds the tiles so that a newly saved preset gets one; unlike the tiles, the field and
    // button that lead here are not destroyed by it.
    showCategory (currentCategory);
    resized();
    repaint();
}

// Nothing was stored, so the existing tiles are simply shown again. The focus moves last, because
// a category button cannot take it while hidden.
void PresetPanel::cancelNameEntry()
{
    nameEntryActive = false;
    hideNameEntryControls();
    showBrowsingControls();
    repaint();
    takeFocus();
}

void PresetPanel::setFocusOrder()
{
    // Reading order: the categories, the tiles, then the close button; the name entry, then
    // its OK and cancel buttons.
    int order = 0;

    // Numbering starts at 1, since JUCE reads 0 as no explicit order. Hidden controls get numbers
    // too, but Tab skips them, so one order serves both browsing and name entry.
    for (auto* button : categoryButtons)
        button->setExplicitFocusOrder (++order);

    viewport.setExplicitFocusOrder (++order); // its tiles
    nameEditor.setExplicitFocusOrder (++order);
    saveButton.setExplicitFocusOrder (++order);
    cancelButton.setExplicitFocusOrder (++order);
    closeButton.setExplicitFocusOrder (++order);
}

bool PresetPanel::keyPressed (const juce::KeyPress& key)
{
    if (kavrel::access::tabIntoContainer (*this, key))
        return true;

    if (key.getKeyCode() != juce::KeyPress::escapeKey || key.getModifiers().isAnyModifierKeyDown())
        return false;

    // Escape goes back one step at a time: from the name entry to the grid, and from the grid to a
    // closed panel.
    if (nameEntryActive)
        cancelNameEntry();
    else
        setVisible (false);

    return true;
}

// The close button, Escape, a click outside the frame and the choice of a preset all hide the
// panel with setVisible (false), so this one place reports them all.
void PresetPanel::visibilityChanged()
{
    if (! isVisible() && onHidden)
        onHidden();
}

void PresetPanel::showSaveError (bool useEnglish)
{
    // Returns at once, so the callers go on to refresh the grid while the message is still open.
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                            pickText (kavrel::texts::saveFailedTitle, useEnglish),
                                            pickText (kavrel::texts::saveFailedMessage, useEnglish));
}

void PresetPanel::showNameNotStorable (juce::juce_wchar character, bool useEnglish)
{
    // Pads to at least four digits: 0x7F becomes U+007F, while 0x1F600 keeps its five digits as
    // U+1F600.
    const auto codePoint = "U+" + juce::String::toHexString ((int) character).toUpperCase().paddedLeft ('0', 4);
    juce::AlertWindow::showMessageBoxAsync (
        juce::MessageBoxIconType::WarningIcon, pickText (kavrel::texts::nameNotStorableTitle, useEnglish),
        pickText (kavrel::texts::nameNotStorableMessage, useEnglish) + "\n\n" + codePoint);
}

void PresetPanel::showBrowsingControls()
{
    for (auto* button : categoryButtons)
        button->setVisible (true);

    viewport.setVisible (true);
}

void PresetPanel::hideNameEntryControls()
{
    nameEditor.setVisible (false);
    saveButton.setVisible (false);
    cancelButton.setVisible (false);
}

// Centres the frame with at least 30 pixels around it, up to 940 by 600. A panel of 1000 by 700
// gives x 30, y 50 and the full size; one 800 wide gives a frame 740 wide. Under 60 pixels the
// size turns negative, so resized() clamps what it derives from it.
juce::Rectangle<int> PresetPanel::getFrameBounds() const
{
    const auto cw = juce::jmin (getWidth() - 60, 940);
    const auto ch = juce::jmin (getHeight() - 60, 600);
    return { getWidth() / 2 - cw / 2, getHeight() / 2 - ch / 2, cw, ch };
}

void PresetPanel::mouseUp (const juce::MouseEvent& event)
{
    const auto frame = getFrameBounds();
    const auto p = event.getPosition();

    // The right and bottom edges count as outside: a frame at x 30 that is 740 wide covers 30 to
    // 769.
    if (p.x >= frame.getX() && p.y >= frame.getY() && p.x < frame.getRight() && p.y < frame.getBottom())
        return;

    setVisible (false);
}

void PresetPanel::resized()
{
    const auto frame = getFrameBounds();
    const auto cx = frame.getX();
    const auto cy = frame.getY();
    const auto cw = frame.getWidth();
    const auto ch = frame.getHeight();

    closeButton.setBounds (cx + cw - 40, cy + 12, 28, 28);

    const auto x0 = cx + 20;
    const auto iw = juce::jmax (cw - 40, 0);
    const auto ih = juce::jmax (ch - 40, 0);
    const auto header = juce::jmin (ih, 44);
    const auto y0 = cy + 20 + header;
    const auto bh = ih - header;

    // The column and gap shrink before anything turns negative. A 940 wide frame has 900 inside:
    // 150 for the buttons, 13 for the gap and 737 for the tiles. With 100 inside, the buttons take
    // it all and the other two are 0.
    const auto colw = juce::jmin (iw, 150);
    const auto gap = juce::jmin (iw - colw, 13);
    const auto lw = iw - colw - gap;

    const auto n = categoryButtons.size();

    if (n > 0)
    {
        // Shares the height among n buttons with n - 1 gaps of 4, held between 18 and 30. With 516
        // pixels and 20 buttons, 440 / 20 gives 22 each.
        const auto b = juce::jlimit (18, 30, (bh - 4 * n + 4) / n);

        for (int k = 0; k < n; ++k)
            categoryButtons[k]->setBounds (x0, y0 + k * (b + 4), colw, b);
    }

    viewport.setBounds (x0 + colw + gap, y0, lw, bh);
    // The tile width follows from the viewport's width, so this has to come after its bounds are
    // set.
    layoutCards();

    if (nameEntryActive)
    {
        // The row is 436 wide and centred: the field, then the two buttons, with 4 pixels between
        // them.
        const auto mx = getWidth() / 2;
        const auto my = getHeight() / 2;
        nameEditor.setBounds (mx - 218, my - 18, 330, 36);
        saveButton.setBounds (mx + 116, my - 18, 62, 36);
        cancelButton.setBounds (mx + 182, my - 18, 36, 36);
    }
}

void PresetPanel::layoutCards()
{
    // Room for the scroll bar is set aside whether or not it shows, so the tiles keep their width
    // when it appears. A viewport 737 wide leaves 725, which makes three tiles of 235 with two
    // gaps of 10.
    const auto avail = juce::jmax (viewport.getWidth() - scrollBarThickness - 2, 120);
    const auto tw = (avail - 2 * tileGap) / 3;

    // Fills three columns row by row: with 235 wide tiles, index 4 lands in column 1 of row 1, at
    // x 245, y 96.
    for (int k = 0; k < cards.size(); ++k)
        cards[k]->setBounds ((k % 3) * (tw + tileGap), (k / 3) * rowPitch, tw, tileHeight);

    // Adding 2 rounds the row count up, so 7 tiles take 3 rows, 288 pixels. The content is at
    // least as tall as the viewport, even without tiles.
    content.setSize (avail, juce::jmax (viewport.getHeight(), ((cards.size() + 2) / 3) * rowPitch));
}

void PresetPanel::paint (juce::Graphics& g)
{
    const auto frame = getFrameBounds();
    const auto cx = frame.getX();
    const auto cy = frame.getY();
    const auto cw = frame.getWidth();
    const auto ch = frame.getHeight();

    // Translucent, so the editor stays visible but dimmed around the frame.
    g.fillAll (juce::Colour (0x9E000000));

    const auto frameF = frame.toFloat();
    g.setColour (juce::Colour (0xFF141A24));
    g.fillRoundedRectangle (frameF, 12.0f);
    g.setColour (juce::Colour (kavrel::palette::divider));
    g.drawRoundedRectangle ((float) cx + 0.5f, (float) cy + 0.5f, juce::jmax ((float) cw - 1.0f, 0.0f),
                            juce::jmax ((float) ch - 1.0f, 0.0f), 12.0f, 1.0f);

    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (18.0f, juce::Font::bold));
    g.drawText (pickText (kavrel::texts::presets, english),
                juce::Rectangle<float> ((float) cx + 20.0f, (float) cy + 14.0f, 300.0f, 26.0f),
                juce::Justification::centredLeft, true);

    // The same sums as in resized(), so the separator starts level with the first category button
    // and ends with the viewport.
    const auto ih = juce::jmax (ch - 40, 0);
    const auto header = juce::jmin (ih, 44);

    if (! nameEntryActive)
    {
        g.setColour (juce::Colour (0xFF232C38));
        // Lies inside the 13 pixel gap that resized() leaves between the buttons, ending at cx +
        // 170, and the tiles, starting at cx + 183.
        g.fillRect (cx + 176, cy + 20 + header, 1, ih - header);
        return;
    }

    g.setColour (juce::Colour (0xF0141A24));
    // Starts below the title and stays 2 pixels inside the frame, so title and outline remain
    // visible. In a 600 high frame it runs from cy + 50 to cy + 598.
    g.fillRect (juce::Rectangle<float> ((float) cx + 2.0f, (float) cy + 50.0f, (float) juce::jmax (cw - 4, 0),
                                        (float) juce::jmax (juce::jmax (ch - 48, 0) - 4, 0)));

    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (14.0f, juce::Font::bold));
    // The prompt ends 26 pixels above the panel's middle, 8 pixels clear of the name field, which
    // starts 18 above it.
    g.drawText (pickText (kavrel::texts::enterPresetName, english),
                juce::Rectangle<float> ((float) (getWidth() / 2 - 220), (float) (getHeight() / 2 - 48), 440.0f, 22.0f),
                juce::Justification::centredLeft, true);
}
