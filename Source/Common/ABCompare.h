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

        // The A/B part of the saved state: "abSlot" on root and an "ABInactive" child.
        // [message thread, or the thread that publishes the saved state]
        void writeTo (juce::ValueTree& root) const;

        // Takes the A/B part of a restored root: restore (readActiveSlot (root),
        // readInactive (root, capture())). [message thread]
        void readFrom (const juce::ValueTree& root);

        // Writes the A/B part of a saved state onto root: "abSlot" = slot and an "ABInactive"
        // child holding a deep copy of inactive (empty when inactive is invalid). [any thread]
        static void writeSlots (juce::ValueTree& root, int slot, const juce::ValueTree& inactive);

        // The active slot a restored root names, 0 or 1. [any thread]
        static int readActiveSlot (const juce::ValueTree& root);

        // The inactive snapshot a restored root brings: a deep copy of the first child of
        // "ABInactive", else restoredCapture (the capture of the settings the restore leaves);
        // one without a marker gets { noPreset, "" }. [any thread]
        static juce::ValueTree readInactive (const juce::ValueTree& root, const juce::ValueTree& restoredCapture);

        // What capture() will give once the parameters hold the values of parameterTree (a
        // restored root): a deep copy with each "PARAM" value as the parameter will hold it.
        // Reads no live state. [any thread]
        juce::ValueTree captureOf (const juce::ValueTree& parameterTree) const;

        // Sets the active slot and the inactive snapshot (kept as it is, never modified). No
        // undo, no onChanged. [message thread]
        void restore (int slot, const juce::ValueTree& inactiveSnapshot);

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
