#include "AudioFileReaders.h"

#include "FfmpegAudioFormat.h"
#include "FfmpegAudioReader.h"
#include "RegularFileInputStream.h"
#include "SilentEndCheckReader.h"

#include <vector>

namespace sorapp
{

namespace
{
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

/** Decodes the whole FLAC file with FFmpeg, which counts only the samples it could decode. */
bool flacDecodesToLength (const juce::File& file, juce::int64 statedLength, const std::atomic<bool>* exitRequested)
{
    auto stream = RegularFileInputStream::open (file);

    if (stream == nullptr)
        return false;

    auto reader = FfmpegAudioReader::open (stream.get(), { "flac" }, "FLAC check", exitRequested);

    if (reader == nullptr)
        return false;

    stream.release();
    return reader->lengthInSamples == statedLength;
}

bool isFlac (juce::AudioFormat& format)
{
    return dynamic_cast<juce::FlacAudioFormat*> (&format) != nullptr;
}

bool isMp3 (juce::AudioFormat& format)
{
    return dynamic_cast<juce::MP3AudioFormat*> (&format) != nullptr;
}

/** The order in which formats try the file: those claiming its extension, then the others on
    the content alone. JUCE's MP3 reader comes last whatever the name says: it has no signature to
    check and takes the first frame-like bit pattern it finds, which most files contain, so every
    format that can recognise its own content goes first. */
juce::Array<juce::AudioFormat*> tryingOrder (juce::AudioFormatManager& formats, const juce::File& file)
{
    juce::Array<juce::AudioFormat*> order;

    for (auto* format : formats)
        if (format->canHandleFile (file) && ! isMp3 (*format))
            order.add (format);

    for (auto* format : formats)
        if (! format->canHandleFile (file) && ! isMp3 (*format))
            order.add (format);

    for (auto* format : formats)
        if (isMp3 (*format))
            order.add (format);

    return order;
}

/** By content alone, JUCE's MP3 reader gets only what FFmpeg's stricter prober calls MP3. */
bool mayRead (juce::AudioFormat& format, const juce::File& file, juce::InputStream& stream)
{
    if (! isMp3 (format) || format.canHandleFile (file))
        return true;

    return FfmpegAudioReader::identifyContent (stream) == "mp3";
}
} // namespace

std::unique_ptr<juce::AudioFormatManager> makeFormatManager (const std::atomic<bool>* exitRequested)
{
    auto formats = std::make_unique<juce::AudioFormatManager>();
    formats->registerBasicFormats();
    formats->registerFormat (new FfmpegAudioFormat (exitRequested), false);
    return formats;
}

std::unique_ptr<juce::AudioFormatReader> createReaderFor (juce::AudioFormatManager& formats, const juce::File& file,
                                                          const std::atomic<bool>* exitRequested)
{
    auto stream = RegularFileInputStream::open (file);

    if (stream == nullptr)
        return nullptr;

    for (auto* format : tryingOrder (formats, file))
    {
        if (! stream->setPosition (0))
            return nullptr;

        if (! mayRead (*format, file, *stream))
            continue;

        if (! stream->setPosition (0))
            return nullptr;

        stream->clearShortReadFlag();
        std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (stream.get(), false));

        if (reader == nullptr)
            continue;

        auto* readerStream = stream.release(); // the reader owns it now

        if (! format->isCompressed() && ! lastSampleIsInFile (*reader, *readerStream))
            return nullptr;

        if (isFlac (*format))
        {
            const auto statedLength = reader->lengthInSamples;
            return std::make_unique<SilentEndCheckReader> (std::move (reader), [file, statedLength, exitRequested]
                                                           { return flacDecodesToLength (file, statedLength, exitRequested); });
        }

        return reader;
    }

    return nullptr;
}

} // namespace sorapp
