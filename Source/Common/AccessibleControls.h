#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// What the editor's controls and displays tell assistive technology (screen readers through the
// system's accessibility interface) beyond what the framework's own handlers say.
// [message thread]
namespace kavrel::access
{
    // A handler whose value is a read-only text; for displays (the graph, the meters) and the
    // locked controls of the Pro edition, which show a fixed value and take no change.
    class ReadOnlyValueHandler : public juce::AccessibilityHandler
    {
    public:
        ReadOnlyValueHandler (juce::Component& component, juce::AccessibilityRole handlerRole,
                              std::function<juce::String()> valueText);
    };

    // A choice box: titled by its component's title (the framework's box handler takes the
    // selected text as the title), the selected text as a read-only value, press and "show
    // menu" open the list; reported as collapsed or expanded. A disabled box stays in the tree,
    // read out as unavailable.
    class ChoiceBoxHandler : public juce::AccessibilityHandler
    {
    public:
        explicit ChoiceBoxHandler (juce::ComboBox& box);

        juce::AccessibleState getCurrentState() const override;
        juce::String getHelp() const override { return box.getTooltip(); }

    private:
        juce::ComboBox& box;
    };

    // The order in which assistive technology meets the components of a focus container: like the
    // framework's own (explicit focus order, then top to bottom, left to right, not into nested
    // containers), but disabled components are kept, so that a locked control or an unavailable
    // button is read out as unavailable instead of being left out of the tree.
    class ReadingOrderTraverser : public juce::ComponentTraverser
    {
    public:
        juce::Component* getDefaultComponent (juce::Component* parent) override;
        juce::Component* getNextComponent (juce::Component* current) override;
        juce::Component* getPreviousComponent (juce::Component* current) override;
        std::vector<juce::Component*> getAllComponents (juce::Component* parent) override;
    };

    // Space presses the focused button or opens the focused box, as Enter already does; true
    // when it did. Any other key, or a modifier, gives false.
    bool pressWithSpace (const juce::KeyPress& key, juce::Component* focused);

    // Tab (Shift+Tab) while container itself has the keyboard focus goes to its first (last)
    // control, as a Tab key move; true when it did. container must be a keyboard focus container.
    bool tabIntoContainer (juce::Component& container, const juce::KeyPress& key);
} // namespace kavrel::access
