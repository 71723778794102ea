/*
 * Checks how the decoder treats files that are renamed, not regular, cut short or not audio at
 * all, using fixtures copied into a scratch folder with copyHead. Each test calls decodeFile,
 * which returns an error text, a sample rate, a channel count and a buffer. Some also build a
 * reader through createReaderFor with a manager from makeFormatManager, to see whether damage is
 * caught when the reader is made or only when samples are read. Cut and broken files must come
 * back as an error text with a null buffer, never as silence or partial audio.
 */
#include "DecodeFixtures.h"

#include "decode/AudioFileReaders.h"
#include "decode/DecodeFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>
#include <sys/stat.h>

namespace sorapp::test
{
namespace
{

// Compares bit for bit with memcmp, so two buffers match only if every float has the same bit
// pattern, not just an equal value.
bool sameAudio (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // The shape check comes first, so memcmp never reads past the end of the shorter buffer.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}

//==============================================================================
struct Mislabelled
{
    const char* fixture;
    // The name the copy gets, whose extension belongs to a different format than the fixture's
    // content.
    const char* newName;
};

// Gives gtest a readable label for each parameter in failure output, such as "sine2.m4a named
// song.wav".
void PrintTo (const Mislabelled& m, std::ostream* out)
{
    *out << m.fixture << " named " << m.newName;
}

class ContentDecidesTheFormat : public ::testing::TestWithParam<Mislabelled>
{
};

TEST_P (ContentDecidesTheFormat, WhenTheExtensionMisleads)
{
    const auto original = fixture (GetParam().fixture);
    // Copies all of the original's bytes, so the copy differs only in its name.
    const auto renamed = copyHead (original, GetParam().newName, original.getSize());

    // The reference is the decoder's own result for the correctly named file, so the test needs no
    // stored sample values.
    const auto expected = decodeFile (original);
    const auto decoded = decodeFile (renamed);

    ASSERT_TRUE (decoded.error.isEmpty()) << decoded.error;
    EXPECT_EQ (decoded.sampleRate, expected.sampleRate);
    EXPECT_EQ (decoded.numChannels, expected.numChannels);
    // Dereferences both buffers, so it relies on the original decoding without error.
    EXPECT_TRUE (sameAudio (*decoded.buffer, *expected.buffer));
}

INSTANTIATE_TEST_SUITE_P (Renamed, ContentDecidesTheFormat,
                          ::testing::Values (Mislabelled { "sine2.m4a", "song.wav" },
                                             Mislabelled { "noise2.wav", "song.mp3" },
                                             Mislabelled { "noise2.flac", "song.ogg" },
                                             Mislabelled { "sine2.ogg", "song.flac" },
                                             Mislabelled { "sine2.mp3", "song.m4a" },
                                             Mislabelled { "noise2.aiff", "song.caf" },
                                             Mislabelled { "sine2.aac", "song.aiff" }));

//==============================================================================
TEST (OnlyRegularFiles, AFifoNamedLikeAudioIsRefusedWithoutBlocking)
{
    const auto fifo = scratchFolder().getChildFile ("pipe.wav");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // No writer ever opens the FIFO: a blocking open would never return.
    auto decoding = std::async (std::launch::async, [fifo] { return decodeFile (fifo); });
    // Five seconds bounds the wait: if opening blocks on a FIFO with no writer, this assertion
    // fails instead of the test hanging in the check.
    ASSERT_EQ (decoding.wait_for (std::chrono::seconds (5)), std::future_status::ready);
    EXPECT_EQ (decoding.get().error, juce::String (decodeText::couldNotRead));
}

TEST (OnlyRegularFiles, AFolderOrAMissingFileIsNotRead)
{
    const auto folder = scratchFolder().getChildFile ("folder.wav");
    ASSERT_TRUE (folder.createDirectory());
    auto formats = makeFormatManager();

    // A folder with an audio extension, and a sibling path that is never created.
    for (const auto& file : { folder, folder.getSiblingFile ("missing.wav") })
    {
        SCOPED_TRACE (file.getFileName());
        EXPECT_EQ (createReaderFor (*formats, file), nullptr);
        EXPECT_EQ (decodeFile (file).error, juce::String (decodeText::couldNotRead));
    }
}

//==============================================================================
struct Damage
{
    const char* fixture;
    // The share of the original's bytes kept; for example, 0.6 of a 100000-byte file keeps 60000
    // bytes, since the cast truncates.
    double keptFraction;
    /** Whether the cut is found when the reader is made (the header promises more bytes than the
        file has) rather than when the missing part is read. */
    bool refusedAtOpen;
};

void PrintTo (const Damage& d, std::ostream* out)
{
    *out << d.fixture << " cut to " << d.keptFraction;
}

class CutFiles : public ::testing::TestWithParam<Damage>
{
};

TEST_P (CutFiles, AreUnreadableNeverSilence)
{
    const auto& damage = GetParam();
    const auto original = fixture (damage.fixture);
    const auto cut = copyHead (original, "cut-" + original.getFileName(),
                               (juce::int64) ((double) original.getSize() * damage.keptFraction));

    auto formats = makeFormatManager();
    // Comparing the two bools checks both cases: a null reader when refusedAtOpen is true, and a
    // reader that is made when it is false.
    EXPECT_EQ (createReaderFor (*formats, cut) == nullptr, damage.refusedAtOpen);

    const auto decoded = decodeFile (cut);
    EXPECT_EQ (decoded.error, juce::String (decodeText::couldNotRead));
    // Whether the cut is found at open or at read, the result carries no buffer.
    EXPECT_EQ (decoded.buffer, nullptr);
}

INSTANTIATE_TEST_SUITE_P (Truncated, CutFiles,
                          ::testing::Values (Damage { "noise2.wav", 0.6, true },
                                             Damage { "noise6.wav", 0.999, true },
                                             Damage { "noise2.aiff", 0.6, true },
                                             Damage { "noise2.aifc", 0.6, true },
                                             Damage { "noise2.flac", 0.6, false },
                                             Damage { "noise6.flac", 0.98, false },
                                             // The encoder's header states more frames than remain.
                                             Damage { "sine2.mp3", 0.6, true },
                                             // The index sits at the end: without it nothing reads.
                                             Damage { "sine2.m4a", 0.6, true },
                                             Damage { "noise2.alac.m4a", 0.6, true },
                                             // Index first: the cut shows when its packets are missing.
                                             Damage { "sine2.fs.m4a", 0.6, false },
                                             Damage { "noise2.caf", 0.6, true },
                                             Damage { "noise2.alac.caf", 0.6, true }));

TEST (CutFiles, AFlacFileEndingInTrueSilenceStillReads)
{
    // The reader checks a FLAC file whose last sample is silent; a whole one must pass that check.
    const auto file = scratchFolder().getChildFile ("silent-end.flac");
    // 17000 noise samples followed by 3000 zero samples.
    constexpr int numSamples = 20000, silentTail = 3000;
    juce::AudioBuffer<float> source (1, numSamples);
    std::vector<int> samples (numSamples, 0); // left-justified 32-bit, as JUCE's writers take them
    source.clear();

    for (int i = 0; i < numSamples - silentTail; ++i)
    {
        source.setSample (0, i, expectedSample (Content::noise, 0, i));
        // Multiplying by 65536 moves the 16-bit value into the top 16 bits of the int, which the
        // 16-bit writer then takes unchanged.
        samples[(size_t) i] = (int) pcmSample (Content::noise, 0, i) * 65536;
    }

    {
        juce::FlacAudioFormat flac;
        // The writer is destroyed when this block ends, so the file is finished before decodeFile
        // opens it.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            flac.createWriterFor (new juce::FileOutputStream (file), 48000, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        // The channel list ends with a null pointer and holds one channel.
        const int* channels[] = { samples.data(), nullptr };
        ASSERT_TRUE (writer->write (channels, numSamples));
    }

    const auto decoded = decodeFile (file);
    ASSERT_TRUE (decoded.error.isEmpty()) << decoded.error;
    // The source's tail was cleared, so the comparison also covers the 3000 silent samples.
    EXPECT_TRUE (sameAudio (*decoded.buffer, source));

    // Keeps 70% of the bytes. The check that lets a file with a silent end pass must still refuse
    // a copy that is truly cut.
    const auto cut = copyHead (file, "silent-end-cut.flac", file.getSize() * 7 / 10);
    EXPECT_EQ (decodeFile (cut).error, juce::String (decodeText::couldNotRead));
}

//==============================================================================
TEST (NotAudio, AHeaderWithoutSamplesContainsNoAudio)
{
    const auto file = makeWav ("header-only.wav", 2, 0);
    auto formats = makeFormatManager();
    auto reader = createReaderFor (*formats, file);
    ASSERT_NE (reader, nullptr);
    // The reader opens without trouble; only the decode step reports the empty file, as noAudio
    // rather than couldNotRead.
    EXPECT_EQ (reader->lengthInSamples, 0);

    const auto decoded = decodeFile (file);
    EXPECT_EQ (decoded.error, juce::String (decodeText::noAudio));
    EXPECT_EQ (decoded.buffer, nullptr);
}

TEST (NotAudio, TextNamedWavCannotBeRead)
{
    const char text[] = "These are notes about a song, not the song itself.\n";
    // Leaves out the terminating nul, so the file holds only the text.
    const auto file = writeScratchFile ("notes.wav", text, sizeof (text) - 1);
    EXPECT_EQ (decodeFile (file).error, juce::String (decodeText::couldNotRead));
}

TEST (NotAudio, RandomBytesUnderEveryNameGiveAnErrorText)
{
    // A fixed seed makes the bytes the same on every run.
    std::mt19937 random (20240611);
    std::vector<unsigned char> bytes (40000);

    for (const char* extension : { "wav", "wave", "aif", "aiff", "aifc", "mp3", "flac", "m4a", "mp4", "aac", "ogg", "caf" })
    {
        SCOPED_TRACE (extension);
        // The generator keeps running, so each extension gets different bytes.
        std::generate (bytes.begin(), bytes.end(), [&] { return (unsigned char) random(); });
        const auto file = writeScratchFile (juce::String ("noise.") + extension, bytes.data(), bytes.size());

        const auto decoded = decodeFile (file);
        EXPECT_EQ (decoded.buffer, nullptr);
        // Any of the three texts is accepted, because random bytes may happen to pass a format's
        // header check and fail later in a different way.
        EXPECT_TRUE (decoded.error == decodeText::couldNotRead || decoded.error == decodeText::noAudio
                     || decoded.error == decodeText::tooLong) << decoded.error;
    }
}

} // namespace
} // namespace sorapp::test
