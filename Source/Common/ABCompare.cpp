/*
 * Keeps two complete parameter settings: the live parameters hold one, and a value-tree snapshot
 * holds the other. Capturing copies the live tree, applying writes a snapshot back through the
 * parameters, and copying and toggling are built on these two. The inactive snapshot is shared
 * state, replaced as a whole under a lock. Copy and toggle end by notifying the listener, while
 * restoring and resetting stay silent.
 */
#include "ABCompare.h"

#include "ParameterValue.h"
#include "PresetMarker.h"
#include "StoredIds.h"

namespace kavrel
{

    namespace
    {
        using namespace kavrel::stored;

        const juce::Identifier abSlotProperty { "abSlot" };
        const juce::Identifier abInactiveType { "ABInactive" };
    }

    ABCompare::ABCompare (juce::AudioProcessorValueTreeState& parametersToUse) : parameters (&parametersToUse) {}

    juce::ValueTree ABCompare::capture() const
    {
        auto snapshot = parameters->state.createCopy();

        // A ValueTree is a handle to shared data, so child, although held by value, still edits
        // the node inside snapshot.
        for (auto child : snapshot)
        {
            if (! child.hasType (paramType))
                continue;

            if (auto* parameter = parameters->getParameter (child.getProperty (idProperty).toString()))
                child.setProperty (valueProperty, ParameterValue::current (*parameter), nullptr);
        }

        return snapshot;
    }

    void ABCompare::apply (const juce::ValueTree& snapshot)
    {
        auto live = parameters->state;

        for (const auto& child : snapshot)
        {
            if (! child.hasType (paramType))
                continue;

            const auto id = child.getProperty (idProperty).toString();
            auto liveChild = live.getChildWithProperty (idProperty, id);

            // Ids the live tree doesn't know are skipped, not added, so applying a snapshot can't
            // grow the tree.
            if (! liveChild.isValid())
                continue;

            auto* parameter = parameters->getParameter (id);

            if (parameter == nullptr)
            {
                // Without a parameter there is no range to make the value legal against, so it is
                // copied raw.
                liveChild.setProperty (valueProperty, child.getProperty (valueProperty), nullptr);
                continue;
            }

            // A value that is not a number leaves the parameter where it is.
            ParameterValue::applyStored (*parameter, child, ParameterValue::current (*parameter), liveChild, nullptr);
        }

        writePresetMarker (readPresetMarker (snapshot), live, nullptr);
    }

    void ABCompare::copy()
    {
        if (auto* undoManager = parameters->undoManager)
        {
            // A new transaction keeps the copy from merging with earlier edits into one undo step.
            // The undo manager owns the action, whose perform() already notifies, hence the early
            // return.
            undoManager->beginNewTransaction ("A>B");
            undoManager->perform (new CopyAction (*this));
            return;
        }

        setInactive (capture());
        notifyChanged();
    }

    void ABCompare::toggle()
    {
        // The capture must come before apply(), which overwrites the live values. The old inactive
        // snapshot is read before setInactive() replaces it.
        const auto current = capture();
        apply (getInactive());
        setInactive (current);
        activeSlot.store (1 - activeSlot.load());
        notifyChanged();
    }

    void ABCompare::writeTo (juce::ValueTree& root) const { writeSlots (root, getActiveSlot(), getInactive()); }

    // Use it once per root: the child is appended, and readInactive() takes the first "ABInactive"
    // it finds.
    void ABCompare::writeSlots (juce::ValueTree& root, int slot, const juce::ValueTree& inactive)
    {
        root.setProperty (abSlotProperty, slot, nullptr);

        juce::ValueTree abInactive { abInactiveType };

        // A node can have only one parent, so a copy goes into root and the stored snapshot stays
        // unattached.
        if (inactive.isValid())
            abInactive.appendChild (inactive.createCopy(), nullptr);

        root.appendChild (abInactive, nullptr);
    }

    // Call it once the parameters hold the restored values, because capture() supplies the
    // inactive slot when root has none.
    void ABCompare::readFrom (const juce::ValueTree& root)
    {
        restore (readActiveSlot (root), readInactive (root, capture()));
    }

    int ABCompare::readActiveSlot (const juce::ValueTree& root)
    {
        // A missing property gives 0, and a number out of range is clamped: 7 becomes 1, -3
        // becomes 0.
        return juce::jlimit (0, 1, (int) root.getProperty (abSlotProperty, 0));
    }

    juce::ValueTree ABCompare::readInactive (const juce::ValueTree& root, const juce::ValueTree& restoredCapture)
    {
        const auto abInactive = root.getChildWithName (abInactiveType);
        auto snapshot = abInactive.getNumChildren() > 0 ? abInactive.getChild (0).createCopy() : restoredCapture;

        if (! snapshot.hasProperty (ids::presetProgram))
            writePresetMarker ({}, snapshot, nullptr);

        return snapshot;
    }

    juce::ValueTree ABCompare::captureOf (const juce::ValueTree& parameterTree) const
    {
        auto snapshot = parameterTree.createCopy();

        for (auto child : snapshot)
        {
            if (! child.hasType (paramType))
                continue;

            // A missing or unreadable value falls back to the default, where apply() would keep
            // the current one. With a range of 0 to 2, a stored 3.7 becomes 2.
            if (auto* parameter = parameters->getParameter (child.getProperty (idProperty).toString()))
                child.setProperty (
                    valueProperty,
                    ParameterValue::legalise (
                        *parameter, ParameterValue::readStored (child, ParameterValue::defaultOf (*parameter))),
                    nullptr);
        }

        return snapshot;
    }

    void ABCompare::restore (int slot, const juce::ValueTree& inactiveSnapshot)
    {
        activeSlot.store (juce::jlimit (0, 1, slot));
        setInactive (inactiveSnapshot);
    }

    void ABCompare::reset()
    {
        activeSlot.store (0);
        setInactive (capture());
    }

    juce::ValueTree ABCompare::getInactive() const
    {
        const juce::ScopedLock sl (lock);
        return inactive;
    }

    // Stores the handle, not a deep copy, so the caller must not edit the tree after passing it
    // in.
    void ABCompare::setInactive (const juce::ValueTree& snapshot)
    {
        const juce::ScopedLock sl (lock);
        inactive = snapshot;
    }

    void ABCompare::notifyChanged()
    {
        if (onChanged != nullptr)
            onChanged();
    }

    //==============================================================================
    bool ABCompare::CopyAction::perform()
    {
        // Redo runs this too, so both the replaced snapshot and the new capture are taken afresh.
        // The old one must be read before it is overwritten.
        replaced = ab.getInactive();
        ab.setInactive (ab.capture());
        ab.notifyChanged();
        return true;
    }

    bool ABCompare::CopyAction::undo()
    {
        ab.setInactive (replaced);
        ab.notifyChanged();
        return true;
    }

    bool ABCompare::ToggleAction::perform()
    {
        ab.toggle();
        return true;
    }

    bool ABCompare::ToggleAction::undo()
    {
        // A swap is its own inverse, so this action needs no snapshot of its own.
        ab.toggle();
        return true;
    }

} // namespace kavrel
