#include "DecodeFixtures.h"

#include "decode/AudioFileReaders.h"
#include "decode/FfmpegAudioFormat.h"
#include "decode/RegularFileInputStream.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sorapp::test
{
namespace
{

class FfmpegRandomAccess : public ::testing::TestWithParam<const char*>
{
};

// Reads anywhere give the samples a front-to-back decode gives (lossless exactly): seeks by
// timestamp in containers with an index, decoding forward from a little before the target, and
// restarts otherwise.
TEST_P (FfmpegRandomAccess, ReadsAnywhereMatchTheSequentialDecode)
{
    const auto file = fixture (GetParam());
    auto formats = makeFormatManager();
    auto reader = createReaderFor (*formats, file);
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->getFormatName(), juce::String ("M4A, MP4, AAC and CAF file"));

    const int length = (int) reader->lengthInSamples;
    ASSERT_GE (length, longLength - 1024);
    juce::AudioBuffer<float> whole (2, length);
    ASSERT_TRUE (reader->read (&whole, 0, length, 0, true, true));

    const bool lossless = juce::String (GetParam()).contains ("noise");

    if (lossless)
    {
        ASSERT_EQ (length, longLength);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; i += 997)
                ASSERT_EQ (whole.getSample (c, i), expectedSample (Content::noise, c, i)) << c << " " << i;
    }

    struct Read
    {
        int start, numSamples;
    };

    // Forward past the restart threshold, backwards, tiny, across and beyond the end.
    const Read reads[] = { { 150000, 10000 }, { 100000, 4096 }, { 70001, 1 }, { 1, 70000 },
                           { length - 1003, 1003 }, { 120000, 100000 }, { 66000, 3 }, { 0, 5000 } };

    for (const auto& read : reads)
    {
        SCOPED_TRACE ("read " + std::to_string (read.start) + " + " + std::to_string (read.numSamples));
        juce::AudioBuffer<float> part (2, read.numSamples);
        ASSERT_TRUE (reader->read (&part, 0, read.numSamples, read.start, true, true));

        for (int c = 0; c < 2; ++c)
        {
            double signal = 0.0, residual = 0.0;
            int mismatches = 0;

            for (int i = 0; i < read.numSamples; ++i)
            {
                const int at = read.start + i;
                const double expected = at < length ? whole.getSample (c, at) : 0.0;
                const double difference = part.getSample (c, i) - expected;
                signal += expected * expected;
                residual += difference * difference;
                mismatches += difference != 0.0 ? 1 : 0;
            }

            if (lossless)
            {
                EXPECT_EQ (mismatches, 0) << "channel " << c;
            }
            else
            {
                // After a seek AAC's noise substitution draws other random values, so the samples
                // differ slightly; a read one sample off would leave the sweep's full level.
                EXPECT_GT (10.0 * std::log10 (signal / std::max (residual, 1e-30)), 30.0) << "channel " << c;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (LongFixtures, FfmpegRandomAccess,
                          ::testing::Values ("long-noise2.alac.m4a", "long-noise2.alac.caf", "long-sine2.m4a",
                                             "long-sine2.aac"),
                          [] (const auto& info)
                          {
                              return juce::String (info.param).replaceCharacters (".-", "__").toStdString();
                          });

// An application that closes must not wait for a long decode: counting a stream without a stated
// length at open, and reading, give up once asked.
TEST (FfmpegStop, OpeningAndReadingGiveUpOnceAsked)
{
    std::atomic<bool> stop { true };
    FfmpegAudioFormat format (FfmpegStreamKind::mp4AdtsCaf, &stop);

    const auto open = [&format] (const char* name)
    {
        return std::unique_ptr<juce::AudioFormatReader> (
            format.createReaderFor (RegularFileInputStream::open (fixture (name)).release(), true));
    };

    EXPECT_EQ (open ("long-sine2.aac"), nullptr);

    stop = false;
    ASSERT_NE (open ("long-sine2.aac"), nullptr);
    auto reader = open ("long-sine2.m4a");
    ASSERT_NE (reader, nullptr);

    juce::AudioBuffer<float> block (2, 4096);
    EXPECT_TRUE (reader->read (&block, 0, 4096, 0, true, true));
    stop = true;
    EXPECT_FALSE (reader->read (&block, 0, 4096, 4096, true, true));
}

} // namespace
} // namespace sorapp::test
