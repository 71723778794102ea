#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>

namespace sorapp
{

/** A format manager with JUCE's WAV and AIFF readers and FfmpegAudioFormat for FLAC, Ogg Vorbis,
    M4A, MP4, AAC, CAF, MP3 and 64-bit float WAV and AIFF. Each job makes its own: readers share nothing. Any thread; allocates.

    exitRequested, when given, must outlive the manager and its readers: once it is true, the
    FFmpeg readers stop opening (which may decode a whole file to count it) and reading. */
std::unique_ptr<juce::AudioFormatManager> makeFormatManager (const std::atomic<bool>* exitRequested = nullptr);

/** Opens a reader for an audio file, choosing the format by content where the name misleads.

    Only a regular file is opened (checked on the open descriptor, without blocking: a FIFO or
    device named like an audio file is refused at once). The formats that claim the file's
    extension are tried first, then every other registered format on the content, so ".wave",
    ".aifc" and mislabelled files open too.

    A header is refused before any sample is read when its rate lies outside 1 kHz to 768 kHz, it
    has more than 64 channels, an uncompressed file's sample size is not 8, 16, 24 or 32 bits, or a
    compressed file claims more samples than its bytes can hold at the format's best compression.

    The reader never reports silence in place of audio the file lacks: an uncompressed file whose
    header promises more samples than the file holds is refused here, one that is cut while being
    read fails the read (it returns false), and the FFmpeg readers fail where their stream ends
    before its length.

    Returns nullptr when no format reads the file. Worker thread (it reads the file; a file whose
    format states no exact length may be decoded once to count its samples). Throws
    std::bad_alloc when out of memory.
*/
std::unique_ptr<juce::AudioFormatReader> createReaderFor (juce::AudioFormatManager& formats, const juce::File& file);

} // namespace sorapp
