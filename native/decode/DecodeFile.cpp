/*
 * Decodes a whole audio file into one shared float buffer of at most two channels. decodeFile
 * wraps decode so that running out of memory becomes an ordinary error result. decode checks the
 * stop flag, opens a reader, checks the stated length and channel count, then reads fixed-size
 * blocks into GrowingChannels. Storage is requested only as far as each block reaches, and the
 * filled channels are returned with the file's rate and channel count.
 */
#include "DecodeFile.h"

#include "AudioFileReaders.h"
#include "GrowingChannels.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <new>

namespace sorapp
{

namespace
{
// Builds an error result with an empty buffer, keeping the rate and channel count when a reader
// already reported them.
DecodedAudio failed (const char* text, double sampleRate = 0.0, int numChannels = 0)
{
    DecodedAudio result;
    result.sampleRate = sampleRate;
    result.numChannels = numChannels;
    result.error = text;
    return result;
}

bool stopAsked (const std::atomic<bool>* exitRequested)
{
    return exitRequested != nullptr && exitRequested->load (std::memory_order_relaxed);
}

DecodedAudio decode (const juce::File& file, const std::function<void (double)>& progress,
                     const std::atomic<bool>* exitRequested)
{
    if (stopAsked (exitRequested))
        return failed (decodeText::stopped);

    auto formats = makeFormatManager (exitRequested);
    auto reader = createReaderFor (*formats, file);

    // Stopping can make reader creation fail partway, so the stop flag is checked again to report
    // stopped rather than unreadable.
    if (reader == nullptr)
        return failed (stopAsked (exitRequested) ? decodeText::stopped : decodeText::couldNotRead);

    const auto numSamples = reader->lengthInSamples;
    const auto fileChannels = (int) reader->numChannels;

    if (numSamples <= 0 || fileChannels <= 0)
        return failed (decodeText::noAudio);

    // This bound keeps the int cast in finish below exact.
    if (numSamples > longestDecodableSamples)
        return failed (decodeText::tooLong);

    const auto sampleRate = reader->sampleRate;

    // The stated length is only a claim until the samples are decoded: memory grows with them.
    GrowingChannels channels (juce::jmin (fileChannels, 2));

    for (juce::int64 position = 0; position < numSamples; position += decodeBlockSamples)
    {
        if (stopAsked (exitRequested))
            return failed (decodeText::stopped, sampleRate, fileChannels);

        // The last block is cut to what remains: for 300000 samples, the second block starts at
        // 262144 and reads 37856.
        const auto blockLength = (int) juce::jmin ((juce::int64) decodeBlockSamples, numSamples - position);
        // Storage is asked for only up to this block's end, so a false header length costs memory
        // only as far as samples really decode.
        channels.reserve (position + blockLength, numSamples);
        auto block = channels.region (position, blockLength);

        // A failed read means a damaged or cut file; its block would hold silence, not audio.
        if (! reader->read (&block, 0, blockLength, position, true, fileChannels > 1))
            return failed (stopAsked (exitRequested) ? decodeText::stopped : decodeText::couldNotRead,
                           sampleRate, fileChannels);

        if (progress)
            progress ((double) (position + blockLength) / (double) numSamples);
    }

    DecodedAudio result;
    // numSamples is at most longestDecodableSamples, so it fits in an int.
    result.buffer = channels.finish ((int) numSamples);
    result.sampleRate = sampleRate;
    result.numChannels = fileChannels;
    return result;
}
} // namespace

DecodedAudio decodeFile (const juce::File& file, const std::function<void (double)>& progress,
                         const std::atomic<bool>* exitRequested)
{
    // Any std::bad_alloc from the reader, the buffer or FFmpeg lands here.
    try
    {
        return decode (file, progress, exitRequested);
    }
    catch (const std::bad_alloc&)
    {
        // The reader, format manager and partial buffer are released by the unwinding.
        return failed (decodeText::tooLong);
    }
}

} // namespace sorapp
