#pragma once

#include "DecodedAudio.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

namespace sorapp
{

/** The sentences decodeFile and the metadata job give the user. */
namespace decodeText
{
inline constexpr const char* couldNotRead = "This file could not be read. Try WAV, AIFF, MP3, FLAC or M4A.";
inline constexpr const char* noAudio = "This file contains no audio.";
inline constexpr const char* tooLong = "This file is too long to inspect.";
/** Only when the caller asked decoding to stop; the application is closing and shows nothing. */
inline constexpr const char* stopped = "Reading was stopped.";
} // namespace decodeText

/** Samples read per call to the reader; progress is reported after each block. */
inline constexpr int decodeBlockSamples = 262144;

/** The longest file decoded, in samples per channel: 2^30 or more is refused, which bounds one
    channel to 4 GiB of floats. */
inline constexpr juce::int64 longestDecodableSamples = 1073741823;

/** Decodes a whole audio file into memory: at most its first two channels, as floats.

    Worker thread. Memory grows with the samples decoded (at most samples x min (channels, 2)
    floats), never from the length a header states alone.

    progress, when given, is called on this thread after each block with the fraction read so far
    (samples read / samples in the file), rising strictly to exactly 1.

    exitRequested, when given, is checked before each block, and by the FFmpeg readers per frame
    (they may decode a whole file when opening it, to count its samples); once it is true the
    decode stops and returns an empty buffer with decodeText::stopped, within about one block's
    decoding time.

    Never reports silence in place of audio: a reader that fails (a damaged or cut file) gives
    decodeText::couldNotRead. Running out of memory gives decodeText::tooLong, never a crash.
    On any error the buffer is empty. */
DecodedAudio decodeFile (const juce::File& file,
                         const std::function<void (double)>& progress = {},
                         const std::atomic<bool>* exitRequested = nullptr);

} // namespace sorapp
