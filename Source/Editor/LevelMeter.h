#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "CachedLayer.h"

#include <array>

class MeterSource;

// IN and OUT level columns, a bar per channel on a +6..−48 dB scale, peak-hold markers and a
// numeric readout of the recent peak. Polls the source's raw per-block peaks every 33 ms and
// applies its own ballistics: instant attack, exponential release, 30-tick peak hold.
// [message thread]
class LevelMeter : public juce::Component, public juce::Timer
{
public:
    static constexpr int timerIntervalMs = 33;
    static constexpr int peakHoldTicks = 30;  // about one second
    static constexpr float floorDb = -100.0f; // a reading of 0 (or NaN)
    static constexpr float scaleTopDb = 6.0f, scaleBottomDb = -48.0f;

    // The editor surface behind the meter, painted into its corners: the meter is opaque, so its
    // 30 repaints a second never repaint the surface beneath.
    static const juce::Colour surfaceColour;

    // Bar order: in L, in R, out L, out R.
    enum Bar
    {
        inLeft = 0,
        inRight,
        outLeft,
        outRight,
        numBars
    };

    // The held maximum behind one number: a new maximum shows at once and stays 30 ticks, then
    // the number follows the largest value of each 8-tick window (about 264 ms).
    struct ReadoutValue
    {
        bool valid = false;
        float shown = 0.0f;     // dB on screen
        float candidate = 0.0f; // largest value of the current window, dB
        int holdTicks = 0;
        int tickCount = 0;

        static constexpr int windowTicks = 8;

        void update (float x);

        // "-inf" when not valid or at or below −48 dB, else one decimal ("-12.3").
        juce::String getText() const;
    };

    // source: not owned, must outlive the meter; null reads as silence.
    explicit LevelMeter (MeterSource* source);
    ~LevelMeter() override;

    // One tick: read, apply the ballistics, update the readouts, repaint what changed (the rows
    // a bar's top or its peak marker moved through, a readout whose text changed; nothing when
    // nothing did). Runs whether or not the meter is visible, so it shows the current state the
    // moment it appears.
    void timerCallback() override;

    // The areas (component pixels) the last tick asked to be repainted.
    const juce::RectangleList<int>& getLastRepaintArea() const noexcept { return lastRepaintArea; }

    void paint (juce::Graphics&) override;

    // The readouts for assistive technology: "IN -12.3 dB, OUT -inf dB" (DisplayAccessibility.cpp).
    juce::String accessibleReadout() const;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // A linear peak magnitude in dB; not above 0 (NaN included) gives −100.
    static float toDecibels (float magnitude) noexcept;

    // Ballistic state, in dB. [message thread]
    float getLevel (int bar) const noexcept { return level[(size_t) bar]; }
    float getPeak (int bar) const noexcept { return peak[(size_t) bar]; }
    int getHoldTicks (int bar) const noexcept { return hold[(size_t) bar]; }
    const ReadoutValue& getInputReadout() const noexcept { return inputReadout; }
    const ReadoutValue& getOutputReadout() const noexcept { return outputReadout; }

    // Layout for a w x h meter (component pixels).
    struct Layout
    {
        float barTop = 0, barHeight = 0, labelHeight = 0;
        juce::Rectangle<int> inGroup, outGroup; // full group width, readout strip height
        float scaleWidth = 0, innerRight = 0;
        std::array<juce::Rectangle<float>, numBars> bars;
        std::array<juce::Rectangle<float>, 2> groupInner; // label areas: IN, OUT
    };
    static Layout computeLayout (int width, int height);

    // y of a level (dB) on the bar scale; +6 dB at the top of the bar area, −48 dB at the bottom.
    static float levelY (const Layout&, float levelDb) noexcept;

private:
    void paintStaticLayer (juce::Graphics& g, const Layout& l) const;

    // The areas a change of the ballistic state and the readout texts from the given ones repaints.
    void addChangedAreas (juce::RectangleList<int>& areas, const std::array<float, numBars>& oldLevel,
                          const std::array<float, numBars>& oldPeak, const juce::String& oldInputText,
                          const juce::String& oldOutputText) const;

    MeterSource* source;

    std::array<float, numBars> level;
    std::array<float, numBars> peak;
    std::array<int, numBars> hold;
    ReadoutValue inputReadout, outputReadout;
    juce::RectangleList<int> lastRepaintArea;

    // Background, scale, empty tracks and labels (opaque RGB), for this size and pixel density.
    CachedLayer staticLayer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeter)
};
