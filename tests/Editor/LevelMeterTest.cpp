/*
 * Drives a level meter tick by tick from a fake source and checks its numbers, its repaint areas
 * and its pixels. The rig stops the meter's own timer, so each call of timerCallback is one tick:
 * the meter reads four linear peaks, turns them into decibels and updates the bars, peak markers
 * and readouts that the tests query. Time is therefore counted in ticks and no test has to wait.
 * The decibel conversion, the layout and the readout's hold are also tested alone, without a tick.
 */
#include "Editor/LevelMeter.h"
#include "Processor/MeterSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
    // Peaks a test sets directly: in L, in R, out L, out R (linear magnitudes).
    struct FakeMeterSource : MeterSource
    {
        // Output channels follow the input ones, so output right is 2 + 1 = index 3. The channel
        // is clamped to 0 or 1, which keeps the index inside the array, and every read is counted.
        float getLevel (bool isOutput, int channel) override
        {
            ++reads;
            return values[(size_t) ((isOutput ? 2 : 0) + juce::jlimit (0, 1, channel))];
        }

        void setAll (float v) { values.fill (v); }

        std::array<float, 4> values {};
        int reads = 0;
    };

    struct MeterRig
    {
        // With the timer stopped, no tick can come between the ones a test makes, so the exact
        // tick counts below hold.
        MeterRig() { meter.stopTimer(); } // ticks are driven by hand

        // One tick with every channel reading magnitude v.
        void tick (float v)
        {
            source.setAll (v);
            meter.timerCallback();
        }

        // Declared before the meter, which is given its address: members are built in this order
        // and destroyed in reverse, so the source outlives the meter.
        FakeMeterSource source;
        LevelMeter meter { &source };
    };

    juce::Image render (juce::Component& c)
    {
        // At least 1 x 1, so that a component without a size still gets a valid image to draw
        // into.
        juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
        juce::Graphics g (image);
        c.paintEntireComponent (g, true);
        return image;
    }

    bool near (juce::Colour a, juce::Colour b, int tolerance = 6)
    {
        // The tolerance applies to each channel alone and is inclusive: by default a difference of
        // 6 passes and 7 fails. Alpha is not compared.
        return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
               && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
    }

    constexpr float silence = 0.0f; // reads as −100 dB
} // namespace

//==============================================================================
TEST (LevelMeterDecibels, ConvertsMagnitudesWithAFloorAt100)
{
    struct Case
    {
        float magnitude, db;
    };
    // The reading is 20 times the base-10 logarithm, so 0.1 gives -20. Zero, negative and NaN
    // inputs have no usable logarithm and must give the floor; a NaN let through would make every
    // later level mixed with it NaN too.
    const Case cases[] = {
        { 1.0f, 0.0f },       { 0.1f, -20.0f },   { 1.995262f, 6.0f },
        { 1.0e-6f, -100.0f }, // −120 dB is floored
        { 0.0f, -100.0f },    { -0.5f, -100.0f }, { std::numeric_limits<float>::quiet_NaN(), -100.0f }
    };

    for (const auto& c : cases)
        EXPECT_NEAR (LevelMeter::toDecibels (c.magnitude), c.db, 1.0e-4f)
            << "wrong dB reading for magnitude " << c.magnitude;
}

TEST (LevelMeterBallistics, StartsAtTheFloorWithEmptyReadouts)
{
    MeterRig rig;

    for (int k = 0; k < LevelMeter::numBars; ++k)
    {
        EXPECT_EQ (rig.meter.getLevel (k), -100.0f) << "bar " << k << " must start at -100 dB";
        EXPECT_EQ (rig.meter.getPeak (k), -100.0f) << "peak " << k << " must start at -100 dB";
        EXPECT_EQ (rig.meter.getHoldTicks (k), 0);
    }

    EXPECT_EQ (rig.meter.getInputReadout().getText(), "-inf") << "a readout without any tick must read -inf";
}

TEST (LevelMeterBallistics, BarAttacksInstantlyAndReleasesByAFifthPerTick)
{
    struct Case
    {
        const char* name;
        std::vector<float> magnitudes; // one reading per tick
        // Must be as long as magnitudes, since one index runs through both.
        std::vector<float> levels;     // bar level in dB after each tick
    };

    // A higher reading is taken over at once, a lower one by a fifth of the distance: new = 0.8 x
    // old + 0.2 x reading. From 0 dB into silence at -100 dB that gives -20, then -16 - 20 = -36,
    // then -28.8 - 20 = -48.8.
    const Case cases[] = {
        { "full scale, then silence",
          { 1.0f, silence, silence, silence, silence },
          { 0.0f, -20.0f, -36.0f, -48.8f, -59.04f } },
        { "attack from the floor is instant", { 0.1f, 1.0f }, { -20.0f, 0.0f } },
        { "release towards a lower signal", { 1.0f, 0.1f, 0.1f, 0.1f }, { 0.0f, -4.0f, -7.2f, -9.76f } },
        { "a rise during release is instant again", { 1.0f, silence, 0.5f }, { 0.0f, -20.0f, -6.0206f } },
        { "a steady signal stays put", { 0.5f, 0.5f, 0.5f }, { -6.0206f, -6.0206f, -6.0206f } },
    };

    for (const auto& c : cases)
    {
        MeterRig rig;

        for (size_t t = 0; t < c.magnitudes.size(); ++t)
        {
            rig.tick (c.magnitudes[t]);

            for (int k = 0; k < LevelMeter::numBars; ++k)
                EXPECT_NEAR (rig.meter.getLevel (k), c.levels[t], 1.0e-3f)
                    << c.name << ": wrong bar level of bar " << k << " after tick " << t + 1;
        }
    }
}

TEST (LevelMeterBallistics, PeakHoldsThirtyTicksThenFallsByTheLaw)
{
    MeterRig rig;
    rig.tick (1.0f);
    ASSERT_EQ (rig.meter.getPeak (LevelMeter::outLeft), 0.0f);
    ASSERT_EQ (rig.meter.getHoldTicks (LevelMeter::outLeft), 30);

    // The hold count drops by one per silent tick and reaches 0 on the 30th with the peak still in
    // place, so the fall starts on tick 31.
    for (int t = 1; t <= 30; ++t)
    {
        rig.tick (silence);
        EXPECT_EQ (rig.meter.getPeak (LevelMeter::outLeft), 0.0f) << "peak must hold through silent tick " << t;
        EXPECT_EQ (rig.meter.getHoldTicks (LevelMeter::outLeft), 30 - t);
    }

    // 0.15 dB plus 0.5 % of the height above −48 dB per tick.
    const float expectedFall[] = { -0.39f, -0.77805f, -1.16416f, -1.54834f };

    // The first step from 0 dB is 48 x 0.005 + 0.15 = 0.39. The second starts 47.61 above -48, so
    // it is 0.23805 + 0.15, which brings the peak to -0.77805.
    for (size_t t = 0; t < std::size (expectedFall); ++t)
    {
        rig.tick (silence);
        EXPECT_NEAR (rig.meter.getPeak (LevelMeter::outLeft), expectedFall[t], 1.0e-4f)
            << "wrong peak fall on tick " << t + 1 << " after the hold";
    }

    // The law, tick by tick. Below −48 dB the fall slows (the height term turns negative) and
    // stops near −78 dB, out of sight under the scale's bottom.
    for (int t = 0; t < 2000; ++t)
    {
        // The distance to -78 dB shrinks by 0.5 % on each tick, because there the height term, -30
        // x 0.005, cancels the fixed 0.15. From 0 dB it takes 191 ticks of falling to get below
        // -48 dB, well within the 2000 run here.
        const auto before = rig.meter.getPeak (LevelMeter::inRight);
        rig.tick (silence);
        // The value to follow is read before the tick. The fall is limited to -100 dB, and the
        // comparison below takes the bar's level if that is higher, since a peak may not sink
        // under its bar.
        const auto fallen = juce::jmax (before - (before + 48.0f) * 0.1f * 0.05f - 0.15f, -100.0f);
        ASSERT_NEAR (rig.meter.getPeak (LevelMeter::inRight),
                     juce::jmax (rig.meter.getLevel (LevelMeter::inRight), fallen), 1.0e-4f)
            << "peak left the fall law at " << before << " dB";
    }

    EXPECT_LT (rig.meter.getPeak (LevelMeter::inRight), -48.0f) << "in silence the peak marker must fall out of sight";
}

TEST (LevelMeterBallistics, PeakNeverSitsBelowTheBarAndRestartsItsHoldOnEveryNewMaximum)
{
    MeterRig rig;
    rig.tick (0.5f);

    // Forty ticks are more than the hold of 30, so the peak would have begun to fall if an equal
    // reading did not restart the count.
    for (int t = 0; t < 40; ++t)
        rig.tick (0.5f);

    EXPECT_NEAR (rig.meter.getPeak (0), -6.0206f, 1.0e-3f) << "a steady signal keeps its peak on the bar";
    EXPECT_EQ (rig.meter.getHoldTicks (0), 30) << "a reading equal to the peak restarts the hold";

    // Channels are independent.
    rig.source.values = { 1.0f, silence, silence, 0.1f };
    rig.meter.timerCallback();
    EXPECT_EQ (rig.meter.getPeak (LevelMeter::inLeft), 0.0f);
    EXPECT_NEAR (rig.meter.getPeak (LevelMeter::inRight), -6.0206f, 1.0e-3f) << "held peak of in R";
    // This channel falls from -6.02 dB towards the -20 dB of magnitude 0.1, which gives about
    // -8.82 dB after one tick.
    EXPECT_NEAR (rig.meter.getLevel (LevelMeter::outRight), -6.0206f * 0.8f - 20.0f * 0.2f, 1.0e-3f);
}

TEST (LevelMeterReadout, ShowsANewMaximumAtOnceHoldsItThenFollowsWindowMaxima)
{
    struct Step
    {
        // The value fed to one update; shown is the number the readout must display right after
        // it.
        float x;
        float shown;
    };

    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };

    auto repeat = [] (std::vector<Step>& steps, int n, float x, float shown)
    {
        for (int i = 0; i < n; ++i)
            steps.push_back ({ x, shown });
    };

    // The number changes only at the end of a window of 8 updates. The hold of 30 runs out inside
    // the fourth window after the maximum, so the old value stays until that window ends, on
    // update 4 x 8 = 32 after it.
    Case held { "hold of 30 ticks, window end on tick 32", { { 0.0f, 0.0f } } };
    repeat (held.steps, 31, -10.0f, 0.0f); // still inside the hold and its window
    held.steps.push_back ({ -10.0f, -10.0f });

    Case windows { "window maxima after the hold", { { 0.0f, 0.0f } } };
    repeat (windows.steps, 31, -30.0f, 0.0f);
    windows.steps.push_back ({ -30.0f, -30.0f }); // end of the first window after the hold
    // A window's candidate starts with the value that ended the window before it.
    repeat (windows.steps, 8, -40.0f, -30.0f);
    // The eight updates at -40 form one window, whose candidate began at -30, so -30 stays on
    // display. The next window begins with -40 as its candidate; -45 and seven times -60 do not
    // beat it, so -40 appears at its end.
    windows.steps.push_back ({ -45.0f, -30.0f });
    repeat (windows.steps, 6, -60.0f, -30.0f);
    windows.steps.push_back ({ -60.0f, -40.0f });
    // The largest value of the window wins even when it came first.
    windows.steps.push_back ({ -52.0f, -40.0f });
    repeat (windows.steps, 6, -70.0f, -40.0f);
    // This window began with -60 as its candidate, then met -52 and seven times -70, so -52 is the
    // largest.
    windows.steps.push_back ({ -70.0f, -52.0f });

    Case rise { "a new maximum during the hold shows at once",
                { { -20.0f, -20.0f }, { -30.0f, -20.0f }, { -6.0f, -6.0f } } };
    repeat (rise.steps, 31, -60.0f, -6.0f);
    // The count starts again at the new maximum, so -6 also stays for 31 more updates and gives
    // way on the 32nd.
    rise.steps.push_back ({ -60.0f, -60.0f });

    for (const auto& c : { held, windows, rise })
    {
        LevelMeter::ReadoutValue readout;

        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            readout.update (c.steps[i].x);
            ASSERT_TRUE (readout.valid);
            EXPECT_EQ (readout.shown, c.steps[i].shown) << c.name << ": wrong number shown after update " << i + 1;
        }
    }
}

TEST (LevelMeterReadout, TextHasOneDecimalAndIsMinusInfAtOrBelow48)
{
    struct Case
    {
        bool valid;
        float shown;
        const char* text;
    };
    // The first row has a plausible value but is not valid, and validity decides. -48 itself
    // already reads as -inf, while -47.9 is still a number; 5.96 is rounded to 6.0, not cut to
    // 5.9.
    const Case cases[] = { { false, 0.0f, "-inf" },  { true, 0.0f, "0.0" },     { true, -12.34f, "-12.3" },
                           { true, 5.96f, "6.0" },   { true, -47.9f, "-47.9" }, { true, -48.0f, "-inf" },
                           { true, -100.0f, "-inf" } };

    for (const auto& c : cases)
    {
        LevelMeter::ReadoutValue readout;
        readout.valid = c.valid;
        readout.shown = c.shown;
        EXPECT_EQ (readout.getText(), c.text)
            << "wrong readout text for " << c.shown << " dB (valid " << c.valid << ")";
    }
}

TEST (LevelMeterReadout, FollowsTheLouderChannelOfEachSideDownToMinusInf)
{
    MeterRig rig;
    // In the order in L, in R, out L, out R the louder values are 1.0 and 0.5. They sit on
    // different sides, right for the input and left for the output, so reading one fixed channel
    // would fail.
    rig.source.values = { 0.25f, 1.0f, 0.5f, 0.1f };
    rig.meter.timerCallback();

    EXPECT_EQ (rig.meter.getInputReadout().getText(), "0.0") << "a full-scale sine reads 0.0";
    EXPECT_EQ (rig.meter.getOutputReadout().getText(), "-6.0") << "the output readout takes the louder channel";

    int ticks = 0;

    // The limit of 1000 ticks ends the loop if the readout gets stuck, and the check after it then
    // reports the failure.
    while (rig.meter.getInputReadout().getText() != "-inf" && ticks < 1000)
    {
        rig.tick (silence);
        ++ticks;
    }

    EXPECT_LT (ticks, 1000) << "the readout must reach -inf once the peaks have fallen below -48 dB";
    EXPECT_GT (ticks, 30) << "the readout must keep the old maximum during the hold";
}

TEST (LevelMeterTimer, ReadsFourChannelsPerTickEvenWhenHidden)
{
    FakeMeterSource source;
    // Built without the rig, which would stop the timer this test looks at. At 33 ms per tick the
    // hold of 30 ticks lasts about one second.
    LevelMeter meter (&source);

    ASSERT_TRUE (meter.isTimerRunning()) << "the meter polls on its own timer";
    EXPECT_EQ (meter.getTimerInterval(), 33);
    EXPECT_FALSE (meter.isShowing());

    source.setAll (1.0f);
    meter.timerCallback();
    EXPECT_EQ (source.reads, 4) << "one tick reads in L, in R, out L, out R";
    EXPECT_EQ (meter.getLevel (LevelMeter::outRight), 0.0f) << "a hidden meter still follows the signal";
}

TEST (LevelMeterTimer, RepaintsWhatChangedAndNothingForASteadyReading)
{
    MeterRig rig;
    rig.meter.setSize (110, 296);
    const auto layout = LevelMeter::computeLayout (110, 296);

    rig.tick (silence);
    EXPECT_TRUE (rig.meter.getLastRepaintArea().isEmpty()) << "silence after silence changes nothing";

    rig.tick (0.5f);
    const auto rise = rig.meter.getLastRepaintArea().getBounds();
    // The new level lies at 22 + 250 x 12 / 54, about 77.6 px, so the strip from row 77 to the
    // bar's bottom has to be in the repainted area.
    EXPECT_TRUE (rise.contains (layout.bars[LevelMeter::inLeft].getSmallestIntegerContainer().withTop (
        (int) LevelMeter::levelY (layout, -6.0f))))
        << "the bars rising from silence must repaint from their new tops down: " << rise.toString();
    EXPECT_TRUE (rise.contains (layout.inGroup) && rise.contains (layout.outGroup))
        << "the new readouts must be repainted";

    // The same reading again: the bars stay, the peaks hold, the readouts keep their text.
    rig.tick (0.5f);
    EXPECT_TRUE (rig.meter.getLastRepaintArea().isEmpty()) << rig.meter.getLastRepaintArea().getBounds().toString();

    // A little lower: only rows near the bars' tops, and the bars' columns.
    rig.tick (0.45f);
    // 0.45 is about -6.94 dB, and a release by a fifth takes the bar from -6.02 to about -6.20 dB.
    // At 250 / 54 = 4.6 px per dB that moves its top by less than one pixel, so a few rows are
    // enough to repaint.
    const auto fall = rig.meter.getLastRepaintArea().getBounds();
    const auto top = LevelMeter::levelY (layout, -6.0206f);
    EXPECT_FALSE (fall.isEmpty());
    EXPECT_LT (fall.getHeight(), 12) << fall.toString();
    EXPECT_NEAR ((float) fall.getY(), top, 3.0f) << fall.toString();
    EXPECT_GE (fall.getX(), (int) layout.bars[LevelMeter::inLeft].getX() - 1) << "the scale column stays as it is";
}

TEST (LevelMeterTimer, NoSourceReadsAsSilence)
{
    LevelMeter meter (nullptr);
    meter.setSize (110, 296);
    meter.timerCallback();
    EXPECT_EQ (meter.getLevel (0), -100.0f);
    EXPECT_EQ (meter.getInputReadout().getText(), "-inf");
    // Nothing is compared here; painting without a source only has to finish.
    render (meter);
}

//==============================================================================
TEST (LevelMeterLayout, SplitsTheDefaultSizeIntoScaleInAndOut)
{
    // Across, 110 less two insets of 6 and the scale's 24 leaves 74, or 37 per group. In a group,
    // 2 px at each side and 2 px between the bars leave 31, so each bar is 15.5 wide. Downwards,
    // the bars end at 22 + 250 = 272, and the 18 px readout ends at 290, 6 px above the bottom.
    const auto l = LevelMeter::computeLayout (110, 296);

    EXPECT_EQ (l.barTop, 22.0f) << "labels take 16 px below the 6 px inset";
    EXPECT_EQ (l.barHeight, 250.0f) << "284 inner minus 16 label minus 18 readout";
    EXPECT_EQ (l.inGroup, juce::Rectangle<int> (30, 272, 37, 18)) << "IN: left half after the 24 px scale column";
    EXPECT_EQ (l.outGroup, juce::Rectangle<int> (67, 272, 37, 18));
    EXPECT_EQ (l.bars[LevelMeter::inLeft], juce::Rectangle<float> (32.0f, 22.0f, 15.5f, 250.0f));
    EXPECT_EQ (l.bars[LevelMeter::inRight], juce::Rectangle<float> (49.5f, 22.0f, 15.5f, 250.0f));
    EXPECT_EQ (l.bars[LevelMeter::outLeft].getX(), 69.0f);
    EXPECT_EQ (l.bars[LevelMeter::outRight].getX(), 86.5f);

    // The scale spans 54 dB, from +6 at the top to -48 at the bottom, and levels beyond either end
    // stay on that end.
    EXPECT_NEAR (LevelMeter::levelY (l, 0.0f), 22.0f + 250.0f * 6.0f / 54.0f, 1.0e-4f)
        << "0 dB sits 6/54 below the top";
    EXPECT_EQ (LevelMeter::levelY (l, 6.0f), 22.0f);
    EXPECT_EQ (LevelMeter::levelY (l, 20.0f), 22.0f) << "levels above +6 dB clamp to the top";
    EXPECT_EQ (LevelMeter::levelY (l, -48.0f), 272.0f);
    EXPECT_EQ (LevelMeter::levelY (l, -100.0f), 272.0f);
}

TEST (LevelMeterPaint, FullScaleBarStartsAtZeroDbAndSixDbFillsTheBar)
{
    struct Case
    {
        float magnitude;
        float topDb; // where the filled bar starts
    };
    // Magnitude 8 is about +18 dB, above the scale, so its bar must look the same as the one at +6
    // dB.
    const Case cases[] = { { 1.0f, 0.0f }, { 1.995262f, 6.0f }, { 8.0f, 6.0f } };

    for (const auto& c : cases)
    {
        MeterRig rig;
        rig.meter.setSize (110, 296);
        // One tick is enough, because a rise is taken over at once.
        rig.tick (c.magnitude);

        const auto image = render (rig.meter);
        const auto l = LevelMeter::computeLayout (110, 296);
        const auto bar = l.bars[LevelMeter::inLeft];
        const auto x = (int) bar.getCentreX();
        const auto top = LevelMeter::levelY (l, c.topDb);

        // The peak marker (white) sits on the top edge, so look two pixels inside.
        const auto inside = image.getPixelAt (x, (int) top + 2);
        const auto above = image.getPixelAt (x, (int) top - 2);
        const auto bottom = image.getPixelAt (x, (int) bar.getBottom() - 3);

        EXPECT_GT (inside.getRed(), 0xb0) << "the bar fill near " << c.topDb << " dB should be red or yellow";
        EXPECT_TRUE (near (bottom, juce::Colour (0xff57b86a), 12)) << "the bar bottom is green";

        // At +6 dB the bar reaches the top of its track, so two pixels above it there is no track
        // to look at.
        if (c.topDb < 6.0f)
            EXPECT_TRUE (near (above, juce::Colour (0xff14161a), 4)) << "above the level only the empty track shows";

        const auto marker = image.getPixelAt (x, (int) top);
        EXPECT_GT (marker.getBrightness(), 0.8f) << "the peak marker sits on the level at " << c.topDb << " dB";
    }
}

TEST (LevelMeterPaint, OpaqueMeterCoversEveryPixelOfItsBounds)
{
    // At 13 x 9 the 6 px insets leave one column and no height, so the meter has to cover its
    // bounds even where none of its parts fit.
    for (const auto& size : { juce::Point<int> (110, 296), juce::Point<int> (13, 9) })
    {
        MeterRig rig;
        rig.meter.setSize (size.x, size.y);
        rig.tick (0.5f);
        ASSERT_TRUE (rig.meter.isOpaque()) << "the meter must tell its parent it covers its bounds";

        juce::Image image (juce::Image::RGB, size.x, size.y, false);
        juce::Graphics g (image);
        // Magenta serves as a marker: any pixel that still has it after painting was never
        // touched, which would break the promise made by isOpaque().
        g.fillAll (juce::Colours::magenta);
        rig.meter.paintEntireComponent (g, true);

        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                ASSERT_NE (image.getPixelAt (x, y), juce::Colours::magenta)
                    << size.x << " x " << size.y << ": pixel (" << x << ", " << y << ") left unpainted";
    }
}

TEST (LevelMeterPaint, TwelvePixelsWideShowsOnlyTheBackground)
{
    MeterRig rig;
    // Two insets of 6 px use up the whole width, leaving nothing for bars or scale. The full-scale
    // tick makes sure that a bar or marker drawn by mistake would be bright enough to exceed the
    // limit of 0x30.
    rig.meter.setSize (12, 296);
    rig.tick (1.0f);
    const auto image = render (rig.meter);

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            ASSERT_LE (juce::jmax (p.getRed(), p.getGreen(), p.getBlue()), 0x30)
                << "something besides the background is drawn at (" << x << ", " << y << ")";
        }
}
