#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

namespace kavrel
{

    // Two complete settings, A and B. The live parameters always hold the active slot; this object
    // keeps the other one as a snapshot: a deep copy of the parameter tree's root ("PARAMS" with the
    // preset marker and one "PARAM" child per parameter).
    class ABCompare
    {
    public:
        explicit ABCompare (juce::AudioProcessorValueTreeState& parameters);

        // Called after the slots change (toggle, copy, their undo). Unset: not called.
        std::function<void()> onChanged;

        // Snapshot of the current settings, with each "PARAM" value taken from its parameter so it
        // is exact even before the tree has received the latest changes. [message thread, or the
        // restoring thread during a state restore]
        juce::ValueTree capture() const;

        // Makes the live parameters and preset marker equal to snapshot. Other root attributes of the
        // live tree are left alone. No undo is recorded. [message thread]
        void apply (const juce::ValueTree& snapshot);

        // The inactive slot becomes the active one; undoable as "A>B" when the tree has an undo
        // manager. [message thread]
        void copy();

        // Swaps the two slots. [message thread]
        void toggle();

        // The A/B part of the saved state: "abSlot" on root and an "ABInactive" child. [any thread]
        void writeTo (juce::ValueTree& root) const;
        void readFrom (const juce::ValueTree& root);

        // Slot A active and B equal to the current settings. Does not call onChanged. [any thread]
        void reset();

        int getActiveSlot() const noexcept { return activeSlot.load(); }

        // The stored snapshot of the inactive slot (shared, never modified afterwards). [any thread]
        juce::ValueTree getInactive() const;

        // Undo step of copy(): keeps the snapshot it replaced.
        class CopyAction : public juce::UndoableAction
        {
        public:
            explicit CopyAction (ABCompare& owner) : ab (owner) {}

            bool perform() override;
            bool undo() override;
            int getSizeInUnits() override { return 64; }

        private:
            ABCompare& ab;
            juce::ValueTree replaced;
        };

        // Undo step of toggle(): toggling again undoes it.
        class ToggleAction : public juce::UndoableAction
        {
        public:
            explicit ToggleAction (ABCompare& owner) : ab (owner) {}

            bool perform() override;
            bool undo() override;
            int getSizeInUnits() override { return 64; }

        private:
            ABCompare& ab;
        };

    private:
        void setInactive (const juce::ValueTree& snapshot);
        void notifyChanged();

        juce::AudioProcessorValueTreeState* parameters;

        // Guards only the handle of the inactive snapshot: a stored snapshot is never modified.
        juce::CriticalSection lock;
        juce::ValueTree inactive;

        std::atomic<int> activeSlot { 0 };

        JUCE_DECLARE_NON_COPYABLE (ABCompare)
    };

} // namespace kavrel
