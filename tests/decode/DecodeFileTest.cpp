#include "DecodeFixtures.h"

#include "decode/AudioFileReaders.h"
#include "decode/DecodeFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sys/resource.h>

namespace sorapp::test
{
namespace
{

struct Alignment
{
    int lag = 0;
    double correlation = 0.0;
    double levelRatioDb = 0.0;
};

/** Finds where the decoded channel best matches a source channel of the sine fixture, within the
    delay a codec may add at the start. */
Alignment align (const juce::AudioBuffer<float>& decoded, int decodedChannel, int sourceChannel, int maxLag)
{
    const int span = shortLength - maxLag;
    std::vector<double> reference ((size_t) span);
    double referenceEnergy = 0.0;

    for (int i = 0; i < span; ++i)
    {
        reference[(size_t) i] = expectedSample (Content::sine, sourceChannel, i);
        referenceEnergy += reference[(size_t) i] * reference[(size_t) i];
    }

    Alignment best;
    const auto* samples = decoded.getReadPointer (decodedChannel);

    for (int lag = 0; lag <= maxLag && lag + span <= decoded.getNumSamples(); ++lag)
    {
        double cross = 0.0, energy = 0.0;

        for (int i = 0; i < span; ++i)
        {
            cross += reference[(size_t) i] * samples[lag + i];
            energy += (double) samples[lag + i] * samples[lag + i];
        }

        const double correlation = energy > 0.0 ? cross / std::sqrt (energy * referenceEnergy) : 0.0;

        if (correlation > best.correlation)
            best = { lag, correlation, 10.0 * std::log10 (energy / referenceEnergy) };
    }

    return best;
}

//==============================================================================
/** How long a decoded fixture must be. */
enum class Length
{
    source,    // exactly the samples written
    adts,      // priming in front, rounded up to whole AAC frames
    stated,    // what the container's edit list states, as ffprobe reads it
    decoded    // what the ffmpeg tool decodes
};

struct FormatCase
{
    const char* kind;
    const char* readerFormat;
    Length length;
    /** For lossy fixtures: where the first source sample lands. */
    int lag = 0;
};

void PrintTo (const FormatCase& c, std::ostream* out)
{
    *out << c.kind;
}

constexpr const char* wav = "WAV file";
constexpr const char* aiff = "AIFF file";
constexpr const char* flac = "FLAC file";
constexpr const char* ogg = "Ogg-Vorbis file";
constexpr const char* mp3 = "MP3 file";
constexpr const char* ffmpeg = "M4A, MP4, AAC and CAF file";
constexpr const char* float64 = "64-bit float WAV or AIFF file";

// Lossy lengths and delays as this platform's decoders give them:
// - M4A/MP4 (AAC): the container's edit list drops the encoder's 1024 priming samples and the
//   reader trims the last frame's padding to the length the edit list states, no delay. (FFmpeg
//   5.1's encoder and muxer state 13 samples fewer than they were given here: 29988.)
// - Ogg Vorbis (FFmpeg's decoder): no delay; FFmpeg trims the last packet to the final granule
//   position only approximately (here 128 samples short for one and two channels, 79 long for
//   six), so the length is what the ffmpeg tool decodes.
// - ADTS AAC: the stream cannot say what is priming or padding, so all of it stays: 1024 samples
//   of priming in front, the length rounded up to whole 1024-sample frames.
// - MP3 (FFmpeg's decoder): the encoder's delay and padding, which the encoder's header states, are
//   dropped, no delay; the length is what the ffmpeg tool decodes.
constexpr int adtsLength = (shortLength + 1024 + 1023) / 1024 * 1024;

const FormatCase formatCases[] {
    { "wav", wav, Length::source },           { "wave", wav, Length::source },
    { "aif", aiff, Length::source },          { "aiff", aiff, Length::source },
    { "aifc", aiff, Length::source },         { "flac", flac, Length::source },
    { "caf", ffmpeg, Length::source },        { "alac.m4a", ffmpeg, Length::source },
    { "alac.caf", ffmpeg, Length::source },   { "m4a", ffmpeg, Length::stated },
    { "mp4", ffmpeg, Length::stated },        { "aac", ffmpeg, Length::adts, 1024 },
    { "ogg", ogg, Length::decoded },          { "mp3", mp3, Length::decoded },
    { "f64.wav", float64, Length::source },   { "f64.aifc", float64, Length::source },
};

bool isLossless (const FormatCase& c)
{
    return c.length == Length::source;
}

void checkDecoded (const FormatCase& c, const juce::String& name, int channels)
{
    const auto file = fixture (name);
    const auto content = isLossless (c) ? Content::noise : Content::sine;

    auto formats = makeFormatManager();
    auto reader = createReaderFor (*formats, file);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->getFormatName(), juce::String (c.readerFormat));

    const auto decoded = decodeFile (file);
    ASSERT_TRUE (decoded.error.isEmpty()) << decoded.error;
    ASSERT_NE (decoded.buffer, nullptr);
    EXPECT_EQ (decoded.sampleRate, (double) sampleRateOf (content));
    EXPECT_EQ (decoded.numChannels, channels);
    ASSERT_EQ (decoded.buffer->getNumChannels(), std::min (channels, 2));

    const int length = decoded.buffer->getNumSamples();

    switch (c.length)
    {
        case Length::source: EXPECT_EQ (length, shortLength); break;
        case Length::adts: EXPECT_EQ (length, adtsLength); break;
        case Length::stated:
            EXPECT_EQ (length, statedLength (name, sampleRateOf (content)));
            EXPECT_GE (length, shortLength - 1024);
            break;
        case Length::decoded:
            EXPECT_EQ (length, decodedLength (name));
            EXPECT_NEAR (length, shortLength, 1024);
            break;
    }

    for (int ch = 0; ch < decoded.buffer->getNumChannels(); ++ch)
    {
        SCOPED_TRACE ("channel " + std::to_string (ch));

        if (content == Content::noise)
        {
            int mismatches = 0;

            for (int i = 0; i < shortLength; ++i)
                mismatches += decoded.buffer->getSample (ch, i) != expectedSample (content, ch, i) ? 1 : 0;

            EXPECT_EQ (mismatches, 0);
            continue;
        }

        // Vorbis stores six channels as FL, FC, FR, BL, BR, LFE; FFmpeg gives them in the usual
        // order (FL, FR, FC, ...), as the source had them.
        const auto found = align (*decoded.buffer, ch, ch, 2048);
        EXPECT_GT (found.correlation, 0.99);
        EXPECT_NEAR (found.lag, c.lag, 2);
        EXPECT_NEAR (found.levelRatioDb, 0.0, 0.5);
    }
}

class EveryFormat : public ::testing::TestWithParam<FormatCase>
{
};

TEST_P (EveryFormat, DecodesRateChannelsLengthAndContent)
{
    const auto& c = GetParam();

    for (int channels : { 1, 2, 6 })
    {
        // MP3 has no more than two channels.
        if (c.readerFormat == mp3 && channels > 2)
            continue;

        const auto name = juce::String (isLossless (c) ? "noise" : "sine") + juce::String (channels) + "." + c.kind;
        SCOPED_TRACE (name.toStdString());
        checkDecoded (c, name, channels);
    }
}

INSTANTIATE_TEST_SUITE_P (Fixtures, EveryFormat, ::testing::ValuesIn (formatCases),
                          [] (const auto& info)
                          {
                              return juce::String (info.param.kind).replaceCharacter ('.', '_').toStdString();
                          });

} // namespace
} // namespace sorapp::test

namespace sorapp::test
{
namespace
{

//==============================================================================
TEST (DecodeProgress, RisesStrictlyAfterEachBlockToExactlyOne)
{
    // Three blocks: two whole ones and a shorter last one.
    constexpr juce::int64 numFrames = 2 * decodeBlockSamples + 75000;
    const auto file = makeWav ("three-blocks.wav", 1, numFrames);

    std::vector<double> reports;
    const auto decoded = decodeFile (file, [&] (double fraction) { reports.push_back (fraction); });

    ASSERT_TRUE (decoded.error.isEmpty()) << decoded.error;
    ASSERT_EQ (decoded.buffer->getNumSamples(), numFrames);
    EXPECT_EQ (decoded.buffer->getSample (0, (int) numFrames - 1), expectedSample (Content::noise, 0, (int) numFrames - 1));

    const std::vector<double> expected { (double) decodeBlockSamples / numFrames,
                                         (double) (2 * decodeBlockSamples) / numFrames, 1.0 };
    EXPECT_EQ (reports, expected);
}

TEST (DecodeCancellation, StopsBeforeTheNextBlockOnceAsked)
{
    const auto file = makeWav ("three-blocks.wav", 2, 2 * decodeBlockSamples + 1000);

    std::atomic<bool> exitRequested { true };
    int reports = 0;
    auto decoded = decodeFile (file, [&] (double) { ++reports; }, &exitRequested);
    EXPECT_EQ (decoded.error, juce::String (decodeText::stopped));
    EXPECT_EQ (decoded.buffer, nullptr);
    EXPECT_EQ (reports, 0);

    // Asked while the first block is reported: nothing more is read.
    exitRequested = false;
    decoded = decodeFile (file, [&] (double) { ++reports; exitRequested = true; }, &exitRequested);
    EXPECT_EQ (decoded.error, juce::String (decodeText::stopped));
    EXPECT_EQ (decoded.buffer, nullptr);
    EXPECT_EQ (reports, 1);
}

TEST (DecodeLimits, RefusesTwoToTheThirtySamplesBeforeAllocating)
{
    // 2^30 mono frames: a sparse file of 2 GiB whose last sample exists, so the header is honest.
    const auto file = makeWav ("too-long.wav", 1, longestDecodableSamples + 1, true);
    const auto decoded = decodeFile (file);
    EXPECT_EQ (decoded.error, juce::String (decodeText::tooLong));
    EXPECT_EQ (decoded.buffer, nullptr);
}

TEST (DecodeLimits, OutOfMemoryIsTooLongNotACrash)
{
    if (underAddressSanitizer)
        GTEST_SKIP() << "needs a limit on address space";

    GTEST_FLAG_SET (death_test_style, "threadsafe");

    // 2^29 stereo frames ask for 4 GiB of floats; the child process may have 3 GiB in all.
    const auto file = makeWav ("needs-4-gib.wav", 2, juce::int64 (1) << 29, true);

    const auto decodeWithThreeGiB = [&file]
    {
        rlimit limit {};
        limit.rlim_cur = limit.rlim_max = rlim_t (3) << 30;
        setrlimit (RLIMIT_AS, &limit);
        const auto decoded = decodeFile (file);
        std::_Exit (decoded.error == decodeText::tooLong && decoded.buffer == nullptr ? 0 : 1);
    };

    EXPECT_EXIT (decodeWithThreeGiB(), ::testing::ExitedWithCode (0), "");
}

} // namespace
} // namespace sorapp::test
