#pragma once

#include "RenderToolRunner.h"
#include "SoundFileIo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <type_traits>
#include <utility>

// What every kavrel-render test shares: a scratch folder per test (kept when the test fails), the
// tool run on the built bundle, and comparisons of audio.
namespace kavrel::test
{
    namespace fixture
    {
        constexpr double tailSeconds = 0.3; // the plug-in's reported tail

        inline int expectedLength (int inputLength, double sampleRate)
        {
            return inputLength + juce::roundToInt (tailSeconds * sampleRate);
        }

        // Largest difference between the first `numSamples` of two buffers, all channels.
        inline float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b,
                                    int numSamples)
        {
            float worst = 0.0f;

            for (int c = 0; c < juce::jmin (a.getNumChannels(), b.getNumChannels()); ++c)
                for (int i = 0; i < numSamples; ++i)
                    worst = juce::jmax (worst, std::abs (a.getSample (c, i) - b.getSample (c, i)));

            return worst;
        }

        // The file's name for std::filesystem: UTF-8 on POSIX, the wide name on Windows (a narrow
        // name there is read in the ANSI code page).
        inline std::filesystem::path toPath (const juce::File& file)
        {
#if JUCE_WINDOWS
            return std::filesystem::path (file.getFullPathName().toWideCharPointer());
#else
            return std::filesystem::path (file.getFullPathName().toStdString());
#endif
        }
    } // namespace fixture

    // One run of the tool that was to write an output file, and that file read back.
    template <typename Contents>
    struct Rendered
    {
        ToolRun run;
        Contents output; // output.ok: the file is there and reads back
    };

    // For ASSERT_TRUE: the run ended with status 0; otherwise all the tool wrote.
    inline ::testing::AssertionResult succeeded (const ToolRun& run)
    {
        if (run.exited && run.exitCode == 0)
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << run.describe();
    }

    // For ASSERT_TRUE: the run ended with status 0 and its output reads back; otherwise which of
    // the two failed, with all the tool wrote.
    template <typename Contents>
    ::testing::AssertionResult succeeded (const Rendered<Contents>& rendered)
    {
        if (auto ran = succeeded (rendered.run); ! ran)
            return ran;

        if (! rendered.output.ok)
        {
            auto failure = ::testing::AssertionFailure() << "the output does not read back";

            if constexpr (std::is_same_v<Contents, SoundFileContents>)
                failure << " (" << rendered.output.error << ")";

            return failure << "\n" << rendered.run.describe();
        }

        return ::testing::AssertionSuccess();
    }

    class RenderToolTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (getRenderToolFile().existsAsFile()) << getRenderToolFile().getFullPathName();
            ASSERT_TRUE (getBuiltBundle().isDirectory()) << getBuiltBundle().getFullPathName();

            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            const auto name = juce::String (info->test_suite_name()) + "-" + info->name();
            folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                         .getChildFile ("render-tool-tests")
                         .getChildFile (juce::File::createLegalFileName (name.replaceCharacter ('/', '-')));
            folder.deleteRecursively();
            // Test programs run side by side create the shared folder above at the same time;
            // std::filesystem takes a level someone else made as made (JUCE's createDirectory fails).
            std::error_code error;
            std::filesystem::create_directories (fixture::toPath (folder), error);
            ASSERT_TRUE (folder.isDirectory()) << folder.getFullPathName() << ": " << error.message();
        }

        void TearDown() override
        {
            if (! HasFailure())
                folder.deleteRecursively();
        }

        // Runs the tool on the built bundle.
        ToolRun render (juce::StringArray arguments)
        {
            arguments.insert (0, getBuiltBundle().getFullPathName());
            arguments.insert (0, "--plugin");
            return runRenderTool (arguments, folder);
        }

        // Runs the tool on the built bundle with arguments (the whole command line, as for render)
        // and reads back the output they name, a file in the folder or a full path: as a WAV by
        // JUCE's own reader, independent of the libsndfile the tool writes with ...
        Rendered<WavContents> renderWav (const juce::StringArray& arguments, const juce::String& output = "out.wav")
        {
            auto run = render (arguments);
            return { std::move (run), readWav (folder.getChildFile (output)) };
        }

        // ... or in any format by libsndfile.
        Rendered<SoundFileContents> renderSoundFile (const juce::StringArray& arguments, const juce::String& output)
        {
            auto run = render (arguments);
            return { std::move (run), readSoundFile (folder.getChildFile (output)) };
        }

        juce::File writeInput (const juce::String& name, int numChannels, double sampleRate, int numSamples,
                               int bits = 24)
        {
            const auto file = folder.getChildFile (name);
            EXPECT_TRUE (writeWav (file, makeTestSignal (numChannels, sampleRate, numSamples), sampleRate, bits))
                << name;
            return file;
        }

        // "name checksum" of every file and folder below `folder`, sorted: equal snapshots mean
        // nothing was created, removed or changed.
        juce::StringArray snapshotOfFolder() const
        {
            juce::StringArray entries;

            for (const auto& entry :
                 juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
            {
                const auto file = entry.getFile();
                entries.add (file.getRelativePathFrom (folder) + " "
                             + (file.isDirectory() ? juce::String ("folder") : checksumOf (file)));
            }

            entries.sort (false);
            return entries;
        }

        juce::StringArray filesInFolder() const
        {
            juce::StringArray names;

            for (const auto& entry :
                 juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
                names.add (entry.getFile().getRelativePathFrom (folder));

            names.sort (false);
            return names;
        }

        juce::File folder;
    };

} // namespace kavrel::test

using kavrel::test::RenderToolTest;
using namespace kavrel::test::fixture;
