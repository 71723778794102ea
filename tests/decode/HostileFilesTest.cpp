// Damaged and unusual files as a user's library may hold them: headers that claim what the bytes
// cannot hold, files cut while being read, and valid files JUCE's own readers cannot read.

#include "DecodeFixtures.h"

#include "decode/AudioFileReaders.h"
#include "decode/DecodeFile.h"
#include "decode/FfmpegAudioReader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace sorapp::test
{
namespace
{

const juce::String couldNotRead (decodeText::couldNotRead);

/** Runs work on its own thread and waits for it up to a generous ceiling, so a reader that loops
    for ever fails the test instead of hanging it (the thread is left behind in that case). */
template <typename Work>
bool finishes (Work work)
{
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    std::thread ([work, done]() mutable { work(); done->set_value(); }).detach();
    return future.wait_for (std::chrono::seconds (60)) == std::future_status::ready;
}

//==============================================================================
juce::MemoryBlock wavHeader (int numChannels, int bitsPerSample, juce::uint32 sampleRate, int numFrames)
{
    const int frameBytes = numChannels * bitsPerSample / 8;
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (36 + numFrames * frameBytes);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort ((short) numChannels);
    out.writeInt ((int) sampleRate);
    out.writeInt ((int) (sampleRate * (juce::uint32) frameBytes));
    out.writeShort ((short) frameBytes);
    out.writeShort ((short) bitsPerSample);
    out.write ("data", 4);
    out.writeInt (numFrames * frameBytes);

    for (int i = 0; i < numFrames * frameBytes / 2; ++i)
        out.writeShort ((short) pcmSample (Content::noise, 0, i));

    return out.getMemoryBlock();
}

/** An AIFF-C file of 16-bit samples; the rate is written as the format's 80-bit float. */
juce::MemoryBlock aifcFile (int numChannels, double sampleRate, int statedFrames, int dataBytes)
{
    juce::MemoryOutputStream comm;
    comm.writeShortBigEndian ((short) numChannels);
    comm.writeIntBigEndian (statedFrames);
    comm.writeShortBigEndian (16);
    int exponent = 0;
    const auto mantissa = std::frexp (sampleRate, &exponent); // 0.5 <= mantissa < 1
    comm.writeShortBigEndian ((short) (16383 + exponent - 1));
    comm.writeInt64BigEndian ((juce::int64) (mantissa * 18446744073709551616.0 / 2.0) << 1);
    comm.write ("NONE", 4);
    comm.writeByte (0);
    comm.writeByte (0);

    juce::MemoryOutputStream out;
    out.write ("FORM", 4);
    out.writeIntBigEndian (4 + 12 + 8 + (int) comm.getDataSize() + 16 + dataBytes);
    out.write ("AIFC", 4);
    out.write ("FVER", 4);
    out.writeIntBigEndian (4);
    out.writeIntBigEndian ((int) 0xA2805140);
    out.write ("COMM", 4);
    out.writeIntBigEndian ((int) comm.getDataSize());
    out << comm.getMemoryBlock();
    out.write ("SSND", 4);
    out.writeIntBigEndian (8 + dataBytes);
    out.writeIntBigEndian (0);
    out.writeIntBigEndian (0);

    for (int i = 0; i < dataBytes / 2; ++i)
        out.writeShortBigEndian ((short) pcmSample (Content::noise, 0, i));

    return out.getMemoryBlock();
}

/** A FLAC file whose stream header claims another total number of samples (36 bits). */
juce::MemoryBlock flacClaiming (const juce::File& flac, juce::uint64 claimedSamples, size_t keepBytes = 0)
{
    juce::MemoryBlock bytes;
    flac.loadFileAsData (bytes);
    auto* b = static_cast<juce::uint8*> (bytes.getData());

    // "fLaC", a 4-byte block header, then STREAMINFO: the total follows 108 bits of other fields.
    if (bytes.getSize() < 42 || std::memcmp (b, "fLaC", 4) != 0 || (b[4] & 0x7f) != 0)
        throw std::runtime_error ("not a FLAC file with STREAMINFO first");

    b[21] = (juce::uint8) ((b[21] & 0xf0) | ((claimedSamples >> 32) & 0x0f));

    for (int i = 0; i < 4; ++i)
        b[22 + i] = (juce::uint8) (claimedSamples >> (24 - 8 * i));

    if (keepBytes > 0)
        bytes.setSize (std::min (keepBytes, bytes.getSize()));

    return bytes;
}

struct HostileHeader
{
    const char* what;
    std::function<juce::File()> make;
};

void PrintTo (const HostileHeader& h, std::ostream* out)
{
    *out << h.what;
}

class HostileHeaders : public ::testing::TestWithParam<HostileHeader>
{
};

// Refused before a sample is read: the header alone is "could not read", and nothing hangs.
TEST_P (HostileHeaders, AreRefusedBeforeAnySampleIsRead)
{
    const auto file = GetParam().make();

    bool refused = false;
    juce::String error;
    ASSERT_TRUE (finishes ([&]
    {
        auto formats = makeFormatManager();
        refused = createReaderFor (*formats, file) == nullptr;
        error = decodeFile (file).error;
    }));

    EXPECT_TRUE (refused);
    EXPECT_EQ (error, couldNotRead);
}

juce::File write (const juce::String& name, const juce::MemoryBlock& bytes)
{
    return writeScratchFile (name, bytes.getData(), bytes.getSize());
}

INSTANTIATE_TEST_SUITE_P (
    Claims, HostileHeaders,
    ::testing::Values (
        // Sample frames larger than JUCE's readers copy at a time: they would loop for ever.
        HostileHeader { "WAV of 2881 channels", [] { return write ("wide.wav", wavHeader (2881, 16, 48000, 4)); } },
        HostileHeader { "AIFC of 3000 channels named .ogg",
                        [] { return write ("wide.ogg", aifcFile (3000, 44100.0, 1000, 1300)); } },
        HostileHeader { "WAV of 65 channels", [] { return write ("65.wav", wavHeader (65, 16, 48000, 10)); } },
        // Rates no audio file is made at.
        HostileHeader { "WAV at 3 Hz", [] { return write ("slow.wav", wavHeader (2, 16, 3, 3000)); } },
        HostileHeader { "WAV at 999 Hz", [] { return write ("999.wav", wavHeader (1, 16, 999, 3000)); } },
        HostileHeader { "AIFF at 4 GHz", [] { return write ("fast.aifc", aifcFile (2, 4.0e9, 3000, 12000)); } },
        HostileHeader { "AIFF at 768.001 kHz", [] { return write ("fast.aif", aifcFile (1, 768001.0, 3000, 6000)); } },
        // Lengths the bytes cannot hold at FLAC's best compression.
        HostileHeader { "FLAC claiming 2^36 - 1 samples",
                        [] { return write ("claims.flac", flacClaiming (fixture ("noise2.flac"), (1ull << 36) - 1)); } },
        HostileHeader { "163 bytes of FLAC named .m4a claiming 2^30 samples",
                        [] { return write ("claims.m4a", flacClaiming (fixture ("noise2.flac"), 1ull << 30, 163)); } }),
    [] (const auto& info) { return "case" + std::to_string (info.index); });

TEST (HostileHeaders, RatesAndChannelsAtTheLimitsStillRead)
{
    for (const auto& [name, bytes] : { std::pair { "1k.wav", wavHeader (1, 16, 1000, 3000) },
                                       std::pair { "64.wav", wavHeader (64, 16, 48000, 100) },
                                       std::pair { "768k.aifc", aifcFile (1, 768000.0, 3000, 6000) } })
    {
        SCOPED_TRACE (name);
        const auto decoded = decodeFile (write (name, bytes));
        EXPECT_TRUE (decoded.error.isEmpty()) << decoded.error;
    }
}

//==============================================================================
// A claim the bytes could hold but do not: memory follows what is decoded, and the decode fails
// where the stream ends.
TEST (ClaimedLength, AFlacClaimingMoreThanItHoldsFailsWithoutReservingTheClaim)
{
    if (underAddressSanitizer)
        GTEST_SKIP() << "needs a limit on address space";

    GTEST_FLAG_SET (death_test_style, "threadsafe");

    // 2^29 stereo samples would take 4 GiB of floats; the child may have 2 GiB in all.
    const auto file = write ("claims-more.flac", flacClaiming (fixture ("noise2.flac"), 1ull << 29));

    {
        auto formats = makeFormatManager();
        auto reader = createReaderFor (*formats, file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, juce::int64 (1) << 29);
    }

    const auto decodeWithTwoGiB = [&file]
    {
        rlimit limit {};
        limit.rlim_cur = limit.rlim_max = rlim_t (2) << 30;
        setrlimit (RLIMIT_AS, &limit);
        const auto decoded = decodeFile (file);
        std::_Exit (decoded.error == decodeText::couldNotRead && decoded.buffer == nullptr ? 0 : 1);
    };

    EXPECT_EXIT (decodeWithTwoGiB(), ::testing::ExitedWithCode (0), "");
}

//==============================================================================
class CutWhileRead : public ::testing::TestWithParam<const char*>
{
protected:
    static void SetUpTestSuite()
    {
        // Twenty seconds of noise: the first decode block is less than a third of it, and what
        // follows the cut is far more than a reader buffers ahead.
        folder = scratchFolder();
        juce::StringArray command { "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi",
                                    "-i", "anoisesrc=color=pink:amplitude=0.2:sample_rate=44100:duration=20" };
        const std::pair<const char*, juce::StringArray> outputs[] {
            { "tone.wav", { "-c:a", "pcm_s16le" } },    { "tone.aiff", { "-c:a", "pcm_s16be" } },
            { "tone.flac", { "-c:a", "flac" } },        { "tone.mp3", { "-c:a", "libmp3lame" } },
            { "tone.m4a", { "-c:a", "aac" } },          { "tone.aac", { "-c:a", "aac", "-f", "adts" } },
            { "tone.ogg", { "-c:a", "libvorbis" } },    { "tone.caf", { "-c:a", "alac" } },
            { "tone64.wav", { "-c:a", "pcm_f64le" } },
        };

        for (const auto& [name, options] : outputs)
        {
            command.addArray (juce::StringArray { "-ac", "2" });
            command.addArray (options);
            command.add (folder.getChildFile (name).getFullPathName());
        }

        juce::ChildProcess encoder;
        ASSERT_TRUE (encoder.start (command));
        encoder.waitForProcessToFinish (60000);
    }

    static juce::File folder;
};

juce::File CutWhileRead::folder;

TEST_P (CutWhileRead, IsCouldNotReadNeverSilence)
{
    const auto original = folder.getChildFile (GetParam());
    ASSERT_TRUE (original.existsAsFile());
    const auto file = copyHead (original, GetParam(), original.getSize());

    const auto whole = decodeFile (file);
    ASSERT_TRUE (whole.error.isEmpty()) << whole.error;
    ASSERT_GT (whole.buffer->getNumSamples(), decodeBlockSamples);

    // Once the first block has been read, the file loses all but its first half.
    int reports = 0;
    DecodedAudio decoded;
    ASSERT_TRUE (finishes ([&]
    {
        decoded = decodeFile (file, [&] (double fraction)
        {
            if (++reports == 1)
            {
                EXPECT_LT (fraction, 0.4);
                EXPECT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) (original.getSize() / 2)), 0);
            }
        });
    }));

    EXPECT_EQ (reports, 1);
    EXPECT_EQ (decoded.error, couldNotRead);
    EXPECT_EQ (decoded.buffer, nullptr);
}

INSTANTIATE_TEST_SUITE_P (EveryKindOfReader, CutWhileRead,
                          ::testing::Values ("tone.wav", "tone.aiff", "tone.flac", "tone.mp3", "tone.m4a", "tone.aac",
                                             "tone.ogg", "tone.caf", "tone64.wav"),
                          [] (const auto& info)
                          {
                              return juce::String (info.param).replaceCharacter ('.', '_').toStdString();
                          });

//==============================================================================
// libvorbis can end the process with a division by zero on a damaged file (seen with Debian's
// 1.3.7): Ogg Vorbis goes through FFmpeg's own Vorbis decoder, and JUCE's Ogg reader, which wraps
// libvorbis, is never offered a file.
TEST (OggVorbis, IsReadByFfmpegsOwnDecoderNeverLibvorbis)
{
    auto formats = makeFormatManager();

    for (auto* format : *formats)
        EXPECT_EQ (dynamic_cast<juce::OggVorbisAudioFormat*> (format), nullptr) << format->getFormatName();

    for (const char* name : { "sine1.ogg", "sine2.ogg", "sine6.ogg" })
    {
        SCOPED_TRACE (name);
        auto reader = createReaderFor (*formats, fixture (name));
        EXPECT_NE (dynamic_cast<FfmpegAudioReader*> (reader.get()), nullptr);
    }
}

//==============================================================================
/** How many samples per channel the ffmpeg tool decodes from a file: an independent count. */
juce::int64 ffmpegSampleCount (const juce::File& file)
{
    juce::ChildProcess ffmpeg;

    if (! ffmpeg.start (juce::StringArray { "ffmpeg", "-nostdin", "-v", "error", "-i", file.getFullPathName(), "-ac", "1",
                                            "-f", "s16le", "-" }))
        return -1;

    juce::MemoryOutputStream out;
    char chunk[65536];

    for (;;)
    {
        const auto got = ffmpeg.readProcessOutput (chunk, sizeof (chunk));

        if (got <= 0)
            break;

        out.write (chunk, (size_t) got);
    }

    return (juce::int64) out.getDataSize() / 2;
}

class LowRateMp3 : public ::testing::TestWithParam<int>
{
};

// MPEG-2 (16 to 24 kHz) and MPEG-2.5 (8 to 12 kHz) layer III, which JUCE's reader refused after
// showing twice their length: the header read shows the length the decode then delivers, which is
// what the ffmpeg tool decodes.
TEST_P (LowRateMp3, ShowsTheRightLengthAndDecodes)
{
    const int rate = GetParam();
    const auto file = scratchFolder().getChildFile ("speech-" + juce::String (rate) + ".mp3");
    juce::ChildProcess encoder;
    ASSERT_TRUE (encoder.start (juce::StringArray { "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                    "sine=frequency=300:duration=3:sample_rate=" + juce::String (rate),
                                                    "-ac", "1", "-c:a", "libmp3lame",
                                                    file.getFullPathName() }));
    encoder.waitForProcessToFinish (30000);

    auto formats = makeFormatManager();
    auto reader = createReaderFor (*formats, file);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, (double) rate);

    const auto expected = ffmpegSampleCount (file);
    EXPECT_EQ (reader->lengthInSamples, expected);

    const auto decoded = decodeFile (file);
    ASSERT_TRUE (decoded.error.isEmpty()) << decoded.error;
    EXPECT_EQ (decoded.buffer->getNumSamples(), expected);

    // The generator's tone (peak 1/8) survives the codec.
    EXPECT_NEAR (decoded.buffer->getMagnitude (0, 0, decoded.buffer->getNumSamples()), 0.125, 0.03);
}

INSTANTIATE_TEST_SUITE_P (Mpeg2And25, LowRateMp3, ::testing::Values (8000, 11025, 12000, 16000, 22050, 24000));

//==============================================================================
// A stream that states no length is decoded whole once to count it; the header read, the
// analysis and playback of the same unchanged file reuse that count.
TEST (CountedLength, AStreamIsCountedOncePerVersionOfItsFile)
{
    const auto file = copyHead (fixture ("long-sine2.aac"), "counted.aac", fixture ("long-sine2.aac").getSize());
    auto formats = makeFormatManager();
    const auto countsBefore = FfmpegAudioReader::getWholeStreamCounts();

    auto first = createReaderFor (*formats, file);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (FfmpegAudioReader::getWholeStreamCounts(), countsBefore + 1);

    auto second = createReaderFor (*formats, file);
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (second->lengthInSamples, first->lengthInSamples);
    const auto decoded = decodeFile (file);
    ASSERT_TRUE (decoded.error.isEmpty()) << decoded.error;
    EXPECT_EQ (decoded.buffer->getNumSamples(), first->lengthInSamples);
    EXPECT_EQ (FfmpegAudioReader::getWholeStreamCounts(), countsBefore + 1);

    // Another version of the file is counted anew.
    ASSERT_TRUE (file.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::hours (1)));
    EXPECT_NE (createReaderFor (*formats, file), nullptr);
    EXPECT_EQ (FfmpegAudioReader::getWholeStreamCounts(), countsBefore + 2);
}

} // namespace
} // namespace sorapp::test
