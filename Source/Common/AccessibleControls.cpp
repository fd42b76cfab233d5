/*
 * Gives assistive technology read-only values and a reading order, and handles Space and Tab for
 * keyboard users. The handlers fetch their text through a callback, so they hold no copy that
 * could go stale. The traverser's queries share one recursive collector that builds the ordered
 * list anew on each call; next and previous are steps of one place in that list. The two key
 * functions work on their own and return whether they used the key.
 */
#include "AccessibleControls.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace kavrel::access
{
    namespace
    {
        class ReadOnlyText : public juce::AccessibilityTextValueInterface
        {
        public:
            explicit ReadOnlyText (std::function<juce::String()> text) : getText (std::move (text)) {}

            bool isReadOnly() const override { return true; }
            juce::String getCurrentValueAsString() const override
            {
                // An empty function gives an empty text, since calling it would throw.
                return getText != nullptr ? getText() : juce::String();
            }
            // The interface demands a setter; the text is dropped because the value can't be
            // changed from here.
            void setValueAsString (const juce::String&) override {}

        private:
            std::function<juce::String()> getText;
        };

        // The actions hold a reference to box, so box must outlive the handler that carries them.
        juce::AccessibilityActions boxActions (juce::ComboBox& box)
        {
            const auto open = [&box]
            {
                // Tested when the action runs, not when it is built, because the box may be
                // enabled or disabled in between.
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
    {}

    // The base class is built before the box member is bound, so its arguments use b.
    ChoiceBoxHandler::ChoiceBoxHandler (juce::ComboBox& b)
        : juce::AccessibilityHandler (b, juce::AccessibilityRole::comboBox, boxActions (b),
                                      { std::make_unique<ReadOnlyText> ([&b] { return b.getText(); }) }),
          box (b)
    {}

    juce::AccessibleState ChoiceBoxHandler::getCurrentState() const
    {
        auto state = juce::AccessibilityHandler::getCurrentState().withExpandable();
        return box.isPopupActive() ? state.withExpanded() : state.withCollapsed();
    }

    namespace
    {
        // Appends parent's descendants to out, each child directly before its own contents. A
        // child that is hidden or not accessible is left out with its whole subtree.
        void addInReadingOrder (juce::Component& parent, std::vector<juce::Component*>& out)
        {
            std::vector<juce::Component*> children;

            for (auto* child : parent.getChildren())
                if (child->isVisible() && child->isAccessible())
                    children.push_back (child);

            const auto key = [] (const juce::Component* c)
            {
                const auto order = c->getExplicitFocusOrder();
                // Order 0 means unset and sorts last as the largest int. Ties go to always-on-top
                // components, then the smaller y, then the smaller x: with equal orders, y 10, x
                // 50 comes before y 11, x 0.
                return std::make_tuple (order > 0 ? order : std::numeric_limits<int>::max(), c->isAlwaysOnTop() ? 0 : 1,
                                        c->getY(), c->getX());
            };
            // The stable sort leaves children with equal keys in their parent's child order.
            std::stable_sort (children.begin(), children.end(),
                              [&key] (auto* a, auto* b) { return key (a) < key (b); });

            for (auto* child : children)
            {
                out.push_back (child);

                // A nested focus container is listed itself, but its contents belong to its own
                // traversal.
                if (! child->isFocusContainer())
                    addInReadingOrder (*child, out);
            }
        }

        juce::Component* neighbour (juce::Component* current, int step)
        {
            if (current == nullptr)
                return nullptr;

            auto* container = current->findFocusContainer();

            if (container == nullptr)
                return nullptr;

            std::vector<juce::Component*> all;
            addInReadingOrder (*container, all);
            const auto it = std::find (all.begin(), all.end(), current);

            // The current component is missing from the list when it, or a parent below the
            // container, is hidden or not accessible.
            if (it == all.end())
                return nullptr;

            // Signed arithmetic lets a step back from the first entry give -1, which the range
            // check turns into null. There is no wrapping: with three entries, a step on from
            // index 2 gives 3 and also ends in null.
            const auto index = (std::ptrdiff_t) std::distance (all.begin(), it) + step;
            return index >= 0 && index < (std::ptrdiff_t) all.size() ? all[(size_t) index] : nullptr;
        }
    } // namespace

    juce::Component* ReadingOrderTraverser::getDefaultComponent (juce::Component* parent)
    {
        const auto all = getAllComponents (parent);
        return all.empty() ? nullptr : all.front();
    }

    juce::Component* ReadingOrderTraverser::getNextComponent (juce::Component* current)
    {
        return neighbour (current, 1);
    }
    juce::Component* ReadingOrderTraverser::getPreviousComponent (juce::Component* current)
    {
        return neighbour (current, -1);
    }

    std::vector<juce::Component*> ReadingOrderTraverser::getAllComponents (juce::Component* parent)
    {
        std::vector<juce::Component*> all;

        if (parent != nullptr)
            addInReadingOrder (*parent, all);

        return all;
    }

    bool pressWithSpace (const juce::KeyPress& key, juce::Component* focused)
    {
        if (focused == nullptr || key.getKeyCode() != juce::KeyPress::spaceKey
            || key.getModifiers().isAnyModifierKeyDown() || ! focused->isEnabled())
            return false;

        if (auto* button = dynamic_cast<juce::Button*> (focused))
        {
            // The click is posted as a message, so the button's action runs after this function
            // has returned.
            button->triggerClick();
            return true;
        }

        if (auto* box = dynamic_cast<juce::ComboBox*> (focused))
        {
            box->showPopup();
            return true;
        }

        // For other components the key counts as unused, so the caller can pass it on.
        return false;
    }

    bool tabIntoContainer (juce::Component& container, const juce::KeyPress& key)
    {
        const auto mods = key.getModifiers();

        // Shift isn't excluded because it picks the direction. Passing false asks for focus on the
        // container itself, so Tab between its controls is left alone.
        if (key.getKeyCode() != juce::KeyPress::tabKey || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown()
            || ! container.hasKeyboardFocus (false))
            return false;

        // The framework's keyboard traverser is used, not ReadingOrderTraverser, since Tab must
        // land on a control that takes keyboard focus. With controls A, B and C, Tab starts from C
        // and wraps to A.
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
