// kavrel-snapshot run as a user runs it; its pictures checked where the painting puts colours.
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
    // Outcome of one run of the tool, filled in by runTool.
    struct Snapshot
    {
        juce::Image image;
        juce::String output; // the tool's own output, for failure messages
        // Stays -1 when the tool cannot be started, so such a run matches neither the 0 nor the 2
        // that the tests below expect.
        int exitCode = -1;
    };

    // Runs the tool to its end with args placed after its own path, and hands back what it printed
    // and its exit code.
    Snapshot runTool (const juce::StringArray& args)
    {
        // The path as the system writes it (the build's own form on Windows has forward slashes).
        juce::StringArray command { juce::File (KAVREL_SNAPSHOT_TOOL).getFullPathName() };
        command.addArray (args);

        Snapshot result;
        juce::ChildProcess tool;

        if (! kavrel::test::startChildProcess (tool, command))
            return result;

        // Reads until the output ends before waiting for the process: waiting first could stall a
        // tool that has filled its output pipe.
        result.output = tool.readAllProcessOutput();
        tool.waitForProcessToFinish (60000);
        result.exitCode = (int) tool.getExitCode();
        return result;
    }

    struct ProbePoint
    {
        const char* what;
        // Multiplied by the scale to find the pixel; the whole design is 1080 x 560.
        float x, y; // design px
        juce::uint32 argb;
    };

    // Places whose colour only the surface and the two panels decide.
    const ProbePoint probes[] = {
        { "background, left margin", 4.0f, 200.0f, 0xFF0C0F16 },
        { "background, right margin", 1075.0f, 200.0f, 0xFF0C0F16 },
        { "background, above the panels", 540.0f, 354.0f, 0xFF0C0F16 },
        { "background, between the panels", 383.0f, 450.0f, 0xFF0C0F16 },
        { "background, below the panels", 540.0f, 558.0f, 0xFF0C0F16 },
        { "MOD panel body", 11.0f, 420.0f, 0xFF161B26 },
        { "MOD panel body, right edge", 376.0f, 520.0f, 0xFF161B26 },
        { "PRO panel body", 390.0f, 450.0f, 0xFF161B26 },
        { "PRO panel body, right edge", 1068.0f, 380.0f, 0xFF161B26 },
        { "MOD accent strip (Chorus)", 190.0f, 361.5f, 0xFF4A90E2 },
        { "PRO accent strip", 700.0f, 361.5f, 0xFF4FBF6B },
    };

    // True when red, green and blue each differ by at most tolerance (inclusive) and the actual
    // pixel is fully opaque.
    bool near (juce::Colour actual, juce::Colour expected, int tolerance)
    {
        // The channels are unsigned bytes but are promoted to int before the subtraction, so a
        // darker actual value gives a negative difference rather than wrapping round.
        return std::abs (actual.getRed() - expected.getRed()) <= tolerance
               && std::abs (actual.getGreen() - expected.getGreen()) <= tolerance
               && std::abs (actual.getBlue() - expected.getBlue()) <= tolerance && actual.getAlpha() == 255;
    }
}

// The test parameter is the value passed to --scale.
class SnapshotAtScale : public ::testing::TestWithParam<double>
{};

TEST_P (SnapshotAtScale, PaintsSurfacePanelsAndAccentStripsWhereTheLayoutPutsThem)
{
    const auto scale = GetParam();
    const auto file = juce::File::createTempFile (".png");
    const auto run = runTool ({ "--scale", juce::String (scale), file.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << "kavrel-snapshot failed: " << run.output;

    const auto image = juce::ImageFileFormat::loadFrom (file);
    // Deleted before the check on the image, so a picture that cannot be read leaves no temporary
    // file behind.
    file.deleteFile();
    ASSERT_TRUE (image.isValid()) << "no PNG written";

    // The height follows from the rounded width, not from the scale directly: 0.85 gives 918 and
    // 560 * 918 / 1080 = 476; 0.5 gives 540 x 280.
    const auto width = juce::roundToInt (1080 * scale);
    EXPECT_EQ (image.getWidth(), width) << "picture width at scale " << scale;
    EXPECT_EQ (image.getHeight(), juce::roundToInt (560.0 * width / 1080)) << "picture height at scale " << scale;

    for (const auto& p : probes)
    {
        // Truncates to the pixel holding the point: x 1075 at 0.85 is 913.75, so column 913. The
        // clamp keeps the lookup inside the picture even when the size checks above have failed,
        // as those don't end the test.
        const auto px = juce::jlimit (0, image.getWidth() - 1, (int) (p.x * (float) scale));
        const auto py = juce::jlimit (0, image.getHeight() - 1, (int) (p.y * (float) scale));
        const auto actual = image.getPixelAt (px, py);
        EXPECT_TRUE (near (actual, juce::Colour (p.argb), 6))
            << p.what << " at scale " << scale << ": pixel (" << px << ", " << py << ") is "
            << actual.toDisplayString (true) << ", expected " << juce::Colour (p.argb).toDisplayString (true);
    }

    // The title is white text on the dark surface.
    int whitePixels = 0;
    // Counts bright pixels in the title's area, design x 16 to 190 and y 0 to 46. The surface
    // colour 0xFF0C0F16 has a brightness of about 0.09, far below the 0.75 limit, so bare
    // background adds nothing.
    for (int y = 0; y < (int) (46 * scale); ++y)
        for (int x = (int) (16 * scale); x < (int) (190 * scale); ++x)
            whitePixels += image.getPixelAt (x, y).getBrightness() > 0.75f ? 1 : 0;

    EXPECT_GT (whitePixels, 20) << "no title painted at scale " << scale;
}

INSTANTIATE_TEST_SUITE_P (TwoScales, SnapshotAtScale, ::testing::Values (0.85, 0.5));

// Covers scales of 1.31 and 0.49, text in place of a number, a missing value, no arguments, an
// unknown option or type, out-of-range settings and two file names.
TEST (SnapshotTool, RefusesBadArgumentsWithoutWriting)
{
    // createTempFile only picks an unused name and creates nothing, which the exists() check in
    // the loop relies on. The lists share this name, so a file written for one would also fail
    // those after it.
    const auto file = juce::File::createTempFile (".png");

    for (const auto& args :
         { juce::StringArray { "--scale", "1.31", file.getFullPathName() },
           juce::StringArray { "--scale", "0.49", file.getFullPathName() },
           juce::StringArray { "--scale", "abc", file.getFullPathName() }, juce::StringArray { "--scale" },
           juce::StringArray {}, juce::StringArray { "--frobnicate", file.getFullPathName() },
           juce::StringArray { "--type", "Wobble", file.getFullPathName() },
           juce::StringArray { "--rate", "0.01", file.getFullPathName() },
           juce::StringArray { "--depth", "101", file.getFullPathName() },
           juce::StringArray { "--mix", "-1", file.getFullPathName() },
           juce::StringArray { "--play", "61", file.getFullPathName() },
           juce::StringArray { "--play", "1..2", file.getFullPathName() }, juce::StringArray { "a.png", "b.png" } })
    {
        const auto run = runTool (args);
        // Exactly 2 is required, so a tool that crashed or never started doesn't pass as a
        // refusal.
        EXPECT_EQ (run.exitCode, 2) << "arguments accepted: " << args.joinIntoString (" ");
        EXPECT_FALSE (file.exists()) << "file written for " << args.joinIntoString (" ");
        // Matters for the last list, whose names are relative; an a.png already in the working
        // directory would fail it too.
        EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("a.png").exists());
    }
}

TEST (SnapshotTool, SetsTheParametersBeforeThePicture)
{
    const auto file = juce::File::createTempFile (".png");
    // At scale 1 design px and picture pixels coincide, so the strip can be read below without
    // conversion.
    const auto run = runTool ({ "--scale", "1", "--type", "Tremolo", "--play", "0.1", file.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << "kavrel-snapshot failed: " << run.output;

    const auto image = juce::ImageFileFormat::loadFrom (file);
    file.deleteFile();
    ASSERT_TRUE (image.isValid());

    // The MOD accent strip takes the colour of the chosen type.
    const auto strip = image.getPixelAt (190, 361);
    // The probes above expect 0xFF4A90E2 at this spot for Chorus. Red alone differs by 150 (0xE0
    // against 0x4A), so a picture painted before --type took effect cannot pass with a tolerance
    // of 6.
    EXPECT_TRUE (near (strip, juce::Colour (0xFFE0A13A), 6))
        << "MOD strip is " << strip.toDisplayString (true) << " for Tremolo";
}
