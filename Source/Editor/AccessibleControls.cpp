/*
 * Describes read-only values and combo boxes to assistive technology, and handles Space and Tab
 * for keyboard users. Both handlers pass a text callback to the same read-only interface, which
 * calls it on each query, so no stored copy can go stale. Their states are likewise worked out on
 * request. The two key functions return true only when they acted on the key.
 */
#include "AccessibleControls.h"

namespace kavrel::access
{
    namespace
    {
        class ReadOnlyText : public juce::AccessibilityTextValueInterface
        {
        public:
            explicit ReadOnlyText (std::function<juce::String()> text) : getText (std::move (text)) {}

            bool isReadOnly() const override { return true; }
            juce::String getCurrentValueAsString() const override { return getText != nullptr ? getText() : juce::String(); }
            void setValueAsString (const juce::String&) override {}

        private:
            std::function<juce::String()> getText;
        };

        juce::AccessibilityActions boxActions (juce::ComboBox& box)
        {
            // The box is captured by reference, so it must outlive these actions. Whether it is
            // enabled is tested when an action runs, since that can change after the handler is
            // built.
            const auto open = [&box]
            {
                if (box.isEnabled())
                    box.showPopup();
            };

            return juce::AccessibilityActions()
                .addAction (juce::AccessibilityActionType::press, open)
                .addAction (juce::AccessibilityActionType::showMenu, open);
        }
    } // namespace

    ReadOnlyValueHandler::ReadOnlyValueHandler (juce::Component& c, juce::AccessibilityRole handlerRole,
                                                std::function<juce::String()> valueText)
        : juce::AccessibilityHandler (c, handlerRole, {}, { std::make_unique<ReadOnlyText> (std::move (valueText)) })
    {
    }

    juce::AccessibleState ReadOnlyValueHandler::getCurrentState() const
    {
        // An empty state lacks the focusable flag, so a disabled component is not offered for
        // focus.
        if (! getComponent().isEnabled())
            return {};

        return juce::AccessibilityHandler::getCurrentState();
    }

    ChoiceBoxHandler::ChoiceBoxHandler (juce::ComboBox& b)
        : juce::AccessibilityHandler (b, juce::AccessibilityRole::comboBox, boxActions (b),
                                      { std::make_unique<ReadOnlyText> ([&b] { return b.getText(); }) }),
          box (b)
    {
    }

    juce::AccessibleState ChoiceBoxHandler::getCurrentState() const
    {
        // A disabled box still reads as a collapsed drop-down but, without the base state, not as
        // focusable.
        if (! box.isEnabled())
            return juce::AccessibleState().withExpandable().withCollapsed();

        auto state = juce::AccessibilityHandler::getCurrentState().withExpandable();
        return box.isPopupActive() ? state.withExpanded() : state.withCollapsed();
    }

    bool pressWithSpace (const juce::KeyPress& key, juce::Component* focused)
    {
        if (focused == nullptr || key.getKeyCode() != juce::KeyPress::spaceKey || key.getModifiers().isAnyModifierKeyDown()
            || ! focused->isEnabled())
            return false;

        if (auto* button = dynamic_cast<juce::Button*> (focused))
        {
            // The click is posted to the message loop, so the button's callbacks run after this
            // function has returned.
            button->triggerClick();
            return true;
        }

        if (auto* box = dynamic_cast<juce::ComboBox*> (focused))
        {
            box->showPopup();
            return true;
        }

        return false;
    }

    bool tabIntoContainer (juce::Component& container, const juce::KeyPress& key)
    {
        const auto mods = key.getModifiers();

        // Applies only while the container itself holds the focus; with the focus on one of its
        // children the answer is false.
        if (key.getKeyCode() != juce::KeyPress::tabKey || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown()
            || ! container.hasKeyboardFocus (false))
            return false;

        // These come in focus order: with A, B and C, Tab moves on from C and wraps to A, while
        // Shift+Tab moves back from A and wraps to C.
        const auto controls = juce::KeyboardFocusTraverser().getAllComponents (&container);

        if (controls.empty())
            return false;

        // From the last control forwards (the first backwards) the move wraps round inside
        // the container, and it counts as a Tab key move.
        if (mods.isShiftDown())
            controls.front()->moveKeyboardFocusToSibling (false);
        else
            controls.back()->moveKeyboardFocusToSibling (true);

        return true;
    }
} // namespace kavrel::access
