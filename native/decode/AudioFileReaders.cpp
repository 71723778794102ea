#include "AudioFileReaders.h"

#include "FfmpegAudioFormat.h"
#include "FfmpegAudioReader.h"
#include "RegularFileInputStream.h"
#include "ShortReadCheckReader.h"

#include <cstring>
#include <vector>

namespace sorapp
{

namespace
{
// JUCE's WAV and AIFF readers copy samples through a 5760-byte buffer and never finish a frame
// larger than that; no audio file a person measures has more channels than this, and libebur128
// stops at the same count.
constexpr unsigned int mostChannels = 64;

// Rates audio files are made at lie well inside this range; a header outside it is damaged.
constexpr double lowestSampleRate = 1000.0, highestSampleRate = 768000.0;

// The most samples per channel that one byte of a compressed file can stand for. A FLAC frame
// holds at most 65535 samples and takes at least 8 bytes, more than any other codec whose length
// is taken from its header packs into a byte.
constexpr juce::int64 mostSamplesPerByte = 8192;

/** In an uncompressed file every sample has its fixed place, so the last one must be readable:
    JUCE's WAV and AIFF readers would fill the missing part of a cut file with silence. */
bool lastSampleIsInFile (juce::AudioFormatReader& reader, RegularFileInputStream& stream)
{
    if (reader.lengthInSamples <= 0 || reader.numChannels == 0)
        return true;

    std::vector<int> samples (reader.numChannels);
    std::vector<int*> channels (reader.numChannels);

    for (size_t c = 0; c < channels.size(); ++c)
        channels[c] = &samples[c];

    stream.clearShortReadFlag();
    const bool read = reader.readSamples (channels.data(), (int) channels.size(), 0, reader.lengthInSamples - 1, 1);
    return read && ! stream.hasReadFallenShort();
}

/** What a header may claim before anything is read from the samples: a rate audio files use,
    channels the readers handle, sample sizes JUCE's uncompressed readers convert (others would be
    read as silence), and no more samples than the file's bytes can hold. */
bool headerIsPlausible (juce::AudioFormat& format, const juce::AudioFormatReader& reader, juce::int64 fileBytes)
{
    if (! (reader.sampleRate >= lowestSampleRate && reader.sampleRate <= highestSampleRate))
        return false;

    if (reader.numChannels > mostChannels)
        return false;

    if (! format.isCompressed())
    {
        const auto bits = reader.bitsPerSample;
        return bits == 8 || bits == 16 || bits == 24 || bits == 32;
    }

    // Plain PCM read through FFmpeg takes its stated bytes exactly.
    if (auto* ffmpeg = dynamic_cast<FfmpegAudioFormat*> (&format); ffmpeg != nullptr && ffmpeg->getKind() == FfmpegStreamKind::float64Pcm)
        return reader.lengthInSamples <= fileBytes / (juce::int64) (sizeof (double) * juce::jmax (1u, reader.numChannels));

    return reader.lengthInSamples <= fileBytes * mostSamplesPerByte;
}

/** True when a RIFF or RF64 WAV's format chunk claims more than mostChannels. Checked before JUCE's
    WAV reader sees the file: for an extensible format it makes a channel layout of every claimed
    channel, giving the speaker types values outside their enumeration past 128. Leaves the
    stream's position anywhere. */
bool wavClaimsTooManyChannels (juce::InputStream& stream)
{
    char riff[4] {}, wave[4] {};

    if (stream.read (riff, 4) != 4 || (std::memcmp (riff, "RIFF", 4) != 0 && std::memcmp (riff, "RF64", 4) != 0))
        return false;

    stream.skipNextBytes (4);

    if (stream.read (wave, 4) != 4 || std::memcmp (wave, "WAVE", 4) != 0)
        return false;

    // The chunks as JUCE's reader walks them: an id, a 32-bit size, the body padded to even bytes.
    for (int chunks = 0; chunks < 1024 && ! stream.isExhausted(); ++chunks)
    {
        char id[4] {};

        if (stream.read (id, 4) != 4)
            return false;

        const auto size = (juce::int64) (juce::uint32) stream.readInt();

        if (std::memcmp (id, "fmt ", 4) == 0)
        {
            stream.skipNextBytes (2);
            return (unsigned int) (juce::uint16) stream.readShort() > mostChannels;
        }

        if (! stream.setPosition (stream.getPosition() + size + (size & 1)))
            return false;
    }

    return false;
}

/** The order in which formats try the file: those claiming its extension, then the others on
    the content alone (each recognises its own content). */
juce::Array<juce::AudioFormat*> tryingOrder (juce::AudioFormatManager& formats, const juce::File& file)
{
    juce::Array<juce::AudioFormat*> order;

    for (auto* format : formats)
        if (format->canHandleFile (file))
            order.add (format);

    for (auto* format : formats)
        if (! format->canHandleFile (file))
            order.add (format);

    return order;
}
} // namespace

std::unique_ptr<juce::AudioFormatManager> makeFormatManager (const std::atomic<bool>* exitRequested)
{
    // JUCE's FLAC, Ogg Vorbis and MP3 readers are left out: FFmpeg's decoders read them without
    // padding a short stream with silence or trusting a stated length; libvorbis can end the
    // process on a damaged file, and JUCE's MP3 decoder indexes past its arrays on damaged frames.
    auto formats = std::make_unique<juce::AudioFormatManager>();
    formats->registerFormat (new juce::WavAudioFormat(), true);
    formats->registerFormat (new juce::AiffAudioFormat(), false);

    for (auto kind : { FfmpegStreamKind::flac, FfmpegStreamKind::oggVorbis, FfmpegStreamKind::mp4AdtsCaf,
                       FfmpegStreamKind::mp3, FfmpegStreamKind::float64Pcm })
        formats->registerFormat (new FfmpegAudioFormat (kind, exitRequested), false);

    return formats;
}

std::unique_ptr<juce::AudioFormatReader> createReaderFor (juce::AudioFormatManager& formats, const juce::File& file)
{
    auto stream = RegularFileInputStream::open (file);

    if (stream == nullptr)
        return nullptr;

    const auto fileBytes = stream->getTotalLength();

    for (auto* format : tryingOrder (formats, file))
    {
        if (! stream->setPosition (0))
            return nullptr;

        if (dynamic_cast<juce::WavAudioFormat*> (format) != nullptr)
        {
            if (wavClaimsTooManyChannels (*stream))
                continue;

            if (! stream->setPosition (0))
                return nullptr;
        }

        stream->clearShortReadFlag();
        std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (stream.get(), false));

        if (reader == nullptr)
            continue;

        auto* readerStream = stream.release(); // the reader owns it now

        // Checked before any sample is read: a frame too large for the reader never finishes.
        if (! headerIsPlausible (*format, *reader, fileBytes))
            return nullptr;

        if (format->isCompressed())
            return reader;

        if (! lastSampleIsInFile (*reader, *readerStream))
            return nullptr;

        return std::make_unique<ShortReadCheckReader> (std::move (reader), *readerStream);
    }

    return nullptr;
}

} // namespace sorapp
