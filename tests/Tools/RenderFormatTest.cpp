#include "RenderToolFixture.h"

#include <sndfile.h>

#include <cmath>
#include <tuple>

using namespace kavrel::test;

// Every output format against the WAV path: the same audio rendered once from a 32-bit float WAV
// into a 32-bit float WAV (the reference) and once from the format into the format must agree
// within what the format holds. The input in the format is decoded first and that decoded audio
// is the reference's input, so both renders see the same samples.
namespace
{
    enum class Precision
    {
        exact,         // float: bit for bit
        within24Bit,   // rounded to 24 bits: at most 1 step
        rounded16Bit,  // rounded to 16 bits without dither: at most half a step
        dithered16Bit, // TPDF dither then rounding: at most 1.5 steps, error RMS near 0.5 steps
        lossy          // Ogg Vorbis: signal-to-error ratio bound
    };

    struct FormatCase
    {
        const char* name;
        const char* extension;
        int inputFormat;                  // SF_FORMAT_* of the input made in the format
        std::vector<const char*> options; // what the render adds
        int expectedFormat;               // SF_FORMAT_* the output file must say it is
        Precision precision;
    };

    constexpr double step16 = 1.0 / 32768.0;
    constexpr double step24 = 1.0 / 8388608.0;

    // Least signal-to-error ratio of an Ogg Vorbis output against the WAV path, in dB. At the
    // tool's quality Vorbis reaches 30 to 34 dB on this noisy test signal (the noise is what costs);
    // one sample of delay or a gain off by 1 dB already falls below 20 dB.
    constexpr double minimumVorbisSnrDecibels = 25.0;

    struct Errors
    {
        double maximum = 0.0, rms = 0.0, mean = 0.0;
        double signalRms = 0.0;
    };

    Errors compare (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& reference)
    {
        Errors errors;
        double sumSquares = 0.0, sum = 0.0, signalSquares = 0.0;
        size_t count = 0;

        for (int c = 0; c < reference.getNumChannels(); ++c)
        {
            for (int i = 0; i < reference.getNumSamples(); ++i)
            {
                const auto difference = (double) output.getSample (c, i) - (double) reference.getSample (c, i);
                errors.maximum = juce::jmax (errors.maximum, std::abs (difference));
                sumSquares += difference * difference;
                sum += difference;
                signalSquares += (double) reference.getSample (c, i) * (double) reference.getSample (c, i);
                ++count;
            }
        }

        errors.rms = std::sqrt (sumSquares / (double) count);
        errors.mean = sum / (double) count;
        errors.signalRms = std::sqrt (signalSquares / (double) count);
        return errors;
    }

    void PrintTo (const FormatCase& c, std::ostream* os) { *os << c.name; }

    using FormatParameters = std::tuple<FormatCase, double, int>; // case, sample rate, channels

    std::string formatCaseName (const ::testing::TestParamInfo<FormatParameters>& info)
    {
        const auto& c = std::get<0> (info.param);
        const auto sampleRate = std::get<1> (info.param);
        const auto numChannels = std::get<2> (info.param);
        return std::string (c.name) + (sampleRate == 44100.0 ? "_44k1" : "_96k")
               + (numChannels == 1 ? "_mono" : "_stereo");
    }
} // namespace

class RenderFormats : public RenderToolTest, public ::testing::WithParamInterface<FormatParameters>
{};

TEST_P (RenderFormats, MatchTheWavPathWithinTheFormatsPrecision)
{
    const auto& [c, sampleRate, numChannels] = GetParam();
    const auto length = (int) (0.25 * sampleRate) + 11;
    const juce::StringArray effect { "--type", "Chorus", "--depth", "60", "--mix", "50" };

    const auto input = folder.getChildFile (juce::String ("in.") + c.extension);
    ASSERT_TRUE (writeSoundFile (input, makeTestSignal (numChannels, sampleRate, length), sampleRate, c.inputFormat))
        << "cannot make the " << c.name << " input";
    const auto decoded = readSoundFile (input);
    ASSERT_TRUE (decoded.ok) << decoded.error;
    ASSERT_TRUE (writeWav (folder.getChildFile ("reference-in.wav"), decoded.audio, sampleRate, 32));

    auto referenceArguments = effect;
    referenceArguments.addArray ({ "reference-in.wav", "reference-out.wav" });
    const auto referenceRender = renderWav (referenceArguments, "reference-out.wav");
    ASSERT_TRUE (succeeded (referenceRender));
    const auto& reference = referenceRender.output;

    auto arguments = effect;

    for (auto* option : c.options)
        arguments.add (option);

    const auto outputFile = folder.getChildFile (juce::String ("out.") + c.extension);
    arguments.addArray ({ input.getFileName(), outputFile.getFileName() });
    const auto rendered = renderSoundFile (arguments, outputFile.getFileName());
    ASSERT_TRUE (succeeded (rendered));
    const auto& output = rendered.output;
    EXPECT_EQ (output.format, c.expectedFormat)
        << "the output is not the format asked for (" << juce::String::toHexString (output.format) << ")";
    EXPECT_EQ (output.sampleRate, sampleRate) << "sample rate changed";
    ASSERT_EQ (output.audio.getNumChannels(), numChannels) << "channel count changed";
    ASSERT_EQ (output.audio.getNumSamples(), expectedLength (length, sampleRate))
        << "output is not input length + 0.3 s tail";
    ASSERT_EQ (reference.audio.getNumSamples(), output.audio.getNumSamples());

    const auto errors = compare (output.audio, reference.audio);

    switch (c.precision)
    {
    case Precision::exact: EXPECT_EQ (errors.maximum, 0.0) << "a float output differs from the WAV path"; break;

    case Precision::within24Bit:
        EXPECT_LE (errors.maximum, step24)
            << "24-bit output off by more than 1 LSB: " << errors.maximum / step24 << " LSB";
        break;

    case Precision::rounded16Bit:
        EXPECT_LE (errors.maximum, 0.5 * step16 * (1.0 + 1.0e-6))
            << "16-bit output without dither is not rounded to nearest: " << errors.maximum / step16 << " LSB";
        break;

    case Precision::dithered16Bit:
        EXPECT_LE (errors.maximum, 1.5 * step16 * (1.0 + 1.0e-6))
            << "16-bit output beyond the TPDF bound: " << errors.maximum / step16 << " LSB";
        // Rounding alone gives 0.29 LSB RMS, rounding after TPDF dither 0.5 LSB.
        EXPECT_GT (errors.rms, 0.42 * step16)
            << "no dither at 16 bits: error RMS only " << errors.rms / step16 << " LSB";
        EXPECT_LT (errors.rms, 0.58 * step16)
            << "more noise than TPDF dither: error RMS " << errors.rms / step16 << " LSB";
        EXPECT_LT (std::abs (errors.mean), 0.05 * step16)
            << "dither adds an offset of " << errors.mean / step16 << " LSB";
        break;

    case Precision::lossy:
    {
        const auto snr = juce::Decibels::gainToDecibels (errors.signalRms / errors.rms);
        EXPECT_GT (snr, minimumVorbisSnrDecibels)
            << "Ogg Vorbis output too far from the WAV path: " << snr << " dB signal to error";
        break;
    }
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (
    Formats,
    RenderFormats,
    ::testing::Combine (
        ::testing::Values (
            FormatCase { "wavFloat", "wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT, Precision::exact },
            FormatCase { "wav24", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, { "--bits", "24" }, SF_FORMAT_WAV | SF_FORMAT_PCM_24, Precision::within24Bit },
            FormatCase { "wavExtensible24", "wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, { "--format", "wavex", "--bits", "24" }, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, Precision::within24Bit },
            FormatCase { "wavExtensibleFloat", "wav", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, { "--format", "wavex" }, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, Precision::exact },
            FormatCase { "wav16Dithered", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, { "--bits", "16" }, SF_FORMAT_WAV | SF_FORMAT_PCM_16, Precision::dithered16Bit },
            FormatCase { "aiff24", "aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, { "--bits", "24" }, SF_FORMAT_AIFF | SF_FORMAT_PCM_24, Precision::within24Bit },
            FormatCase { "aifcFloat", "aifc", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, {}, SF_FORMAT_AIFF | SF_FORMAT_FLOAT, Precision::exact },
            FormatCase { "flac24", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, Precision::within24Bit },
            FormatCase { "flac16Dithered", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, { "--bits", "16" }, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, Precision::dithered16Bit },
            FormatCase { "w64Float", "w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, {}, SF_FORMAT_W64 | SF_FORMAT_FLOAT, Precision::exact },
            FormatCase { "w64Pcm16NoDither", "w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, { "--bits", "16", "--no-dither" }, SF_FORMAT_W64 | SF_FORMAT_PCM_16, Precision::rounded16Bit },
            FormatCase { "oggVorbis", "ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS, Precision::lossy }),
        ::testing::Values (44100.0, 96000.0),
        ::testing::Values (1, 2)),
    formatCaseName);
// clang-format on

// A 16-bit render is dithered the same way every time: the same input gives the same file.
TEST_F (RenderToolTest, DitheredOutputIsReproducible)
{
    ASSERT_TRUE (writeWav (folder.getChildFile ("in.wav"), makeTestSignal (2, 48000.0, 12000), 48000.0, 24));

    const auto first = render ({ "--bits", "16", "in.wav", "first.flac" });
    const auto second = render ({ "--bits", "16", "in.wav", "second.flac" });
    ASSERT_TRUE (succeeded (first));
    ASSERT_TRUE (succeeded (second));
    EXPECT_EQ (checksumOf (folder.getChildFile ("first.flac")), checksumOf (folder.getChildFile ("second.flac")))
        << "two renders of the same input differ";
}

// Integer outputs clip what is beyond full scale, and say so; a float output keeps it.
TEST_F (RenderToolTest, ClippingInAnIntegerOutputIsReported)
{
    juce::AudioBuffer<float> loud (1, 4800);

    for (int i = 0; i < loud.getNumSamples(); ++i)
        loud.setSample (0, i, i % 2 == 0 ? 1.5f : -1.5f);

    ASSERT_TRUE (writeWav (folder.getChildFile ("loud.wav"), loud, 48000.0, 32));

    const auto integer = renderSoundFile ({ "--mix", "0", "--bits", "24", "loud.wav", "loud24.wav" }, "loud24.wav");
    ASSERT_TRUE (succeeded (integer));
    EXPECT_TRUE (integer.run.err.contains ("kavrel-render: warning: 4800 samples beyond full scale were clipped"))
        << integer.run.err;

    const auto& clipped = integer.output;
    EXPECT_NEAR (clipped.audio.getSample (0, 0), 1.0f, 1.0e-6f) << "positive overload does not clip to full scale";
    EXPECT_EQ (clipped.audio.getSample (0, 1), -1.0f) << "negative overload does not clip to full scale";

    const auto floating = renderSoundFile ({ "--mix", "0", "loud.wav", "loud32.wav" }, "loud32.wav");
    ASSERT_TRUE (succeeded (floating));
    EXPECT_FALSE (floating.run.err.contains ("clipped")) << floating.run.err;
    EXPECT_EQ (floating.output.audio.getSample (0, 0), 1.5f) << "a float output lost the overload";
}
