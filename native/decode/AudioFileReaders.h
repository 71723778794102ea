#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>

namespace sorapp
{

/** A format manager with JUCE's basic formats (WAV, AIFF, FLAC, Ogg Vorbis and, as this project
    builds JUCE, MP3) and then FfmpegAudioFormat for M4A, MP4, AAC and CAF. Each job makes its own:
    readers share nothing. Any thread; allocates.

    exitRequested, when given, must outlive the manager and its readers: once it is true, the
    FFmpeg readers stop opening (which may decode a whole file to count it) and reading. */
std::unique_ptr<juce::AudioFormatManager> makeFormatManager (const std::atomic<bool>* exitRequested = nullptr);

/** Opens a reader for an audio file, choosing the format by content where the name misleads.

    Only a regular file is opened (checked on the open descriptor, without blocking: a FIFO or
    device named like an audio file is refused at once). The formats that claim the file's
    extension are tried first, then every other registered format on the content, so ".wave",
    ".aifc" and mislabelled files open too. JUCE's MP3 reader, which cannot tell MP3 from other
    bytes, comes last, and by content alone only when FFmpeg's prober calls the content MP3.

    The reader never reports silence in place of audio the file lacks: an uncompressed file whose
    header promises more samples than the file holds is refused here, and a FLAC file that stops
    short fails at the read of its end (the read returns false).

    Returns nullptr when no format reads the file. Worker thread (it reads the file; a file whose
    format states no exact length is decoded once to count its samples). Throws std::bad_alloc
    when out of memory.

    exitRequested, when given, must outlive the reader: once it is true, the check of a FLAC
    file's end gives up and its read fails.
*/
std::unique_ptr<juce::AudioFormatReader> createReaderFor (juce::AudioFormatManager& formats, const juce::File& file,
                                                          const std::atomic<bool>* exitRequested = nullptr);

} // namespace sorapp
