#pragma once

#include "tandrel/ReferenceBuffer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace btp
{

/** What the loader reads from a file's header before it reads any sample. */
struct ReferenceHeader
{
    juce::int64 numSamples = 0;  ///< per channel, as the reader states it
    int numChannels = 0;
    double sampleRate = 0.0;     ///< Hz
};

/** How a reference decode goes, decided from the header before anything large is allocated. */
struct ReferenceDecodePlan
{
    const char* error = nullptr;  ///< null when the decode may go ahead, else one of referenceErrors
    juce::int64 inputLength = 0;  ///< n: samples per channel read from the file
    int outputLength = 0;         ///< m = ceil(n / ratio): samples per channel at the host's rate
    double durationSeconds = 0.0; ///< m / host rate, also when the reference is refused as too long
    double ratio = 1.0;           ///< file rate / host rate
    bool resample = false;        ///< false when |ratio - 1| < 1e-9: the samples are copied
    int scratchLength = 0;        ///< samples per channel of the read-and-resample buffer
    int numOutputChannels = 0;    ///< 1 for a mono file (one buffer serves as both channels), else 2
    double bytesNeeded = 0.0;     ///< the whole load's memory: the output channels, scratch, analysis
};

/** Samples per channel read from the file at a time; each read is followed by a look at the stop flag. */
inline constexpr int referenceReadSamples = 65536;

/** The longest reference, in samples per channel at the host's rate (the count is 32-bit). The file
    itself may hold more samples when its rate is higher than the host's. */
inline constexpr juce::int64 longestReferenceSamples = 2147483647;

/**
    Plans a decode: "Empty file" without samples or channels; "Unsupported or unreadable file" when a
    rate (the file's or the host's) is not finite and above 0; referenceErrors::tooLong when m would
    exceed longestReferenceSamples; referenceErrors::outOfMemory when the load would need more than
    `availableBytes`. Any thread; wait-free.
*/
ReferenceDecodePlan planReferenceDecode (const ReferenceHeader& header, double hostRate, std::uint64_t availableBytes) noexcept;

/** What a load leaves to the host, of `availableBytes`: an eighth of the memory the process may use
    (`usableBytes`, usableMemoryBytes: the smaller of the physical memory and the control-group limit),
    at least 512 MB, so that a reference never takes the memory the session itself goes on to need. */
std::uint64_t memoryLeftForTheHost (std::uint64_t usableBytes) noexcept;

/** Opens a reader for a file, giving up when `stop` becomes true. Called on the loader's thread. */
using ReaderOpener = std::function<std::unique_ptr<juce::AudioFormatReader> (const juce::File&, const std::atomic<bool>& stop)>;

/** The project's readers (sorapp::makeFormatManager: JUCE's, FFmpeg for M4A, MP4, AAC and CAF), regular
    files only. Pool thread; throws std::bad_alloc when out of memory. */
std::unique_ptr<juce::AudioFormatReader> openWithProjectFormats (const juce::File& file, const std::atomic<bool>& stop);

/** A decoded reference, or why not: exactly one is set, unless the decode was stopped (both empty). */
struct DecodedReference
{
    std::shared_ptr<bt::ReferenceBuffer> buffer;
    juce::String error;
};

/**
    Decodes a reference file into two channels at `hostRate` and analyses it: the file's first two
    channels (a mono file's one channel once, serving as both), each resampled by a 5-point Lagrange interpolator of its
    own when the rates differ, into m = ceil(n / ratio) samples; samples that are not finite become 0.
    Output sample k is the file at position k * ratio, with no delay: silence before the file's start
    and after its end.

    Works in reads of referenceReadSamples, resampling as it goes, so that it holds the result and a
    small buffer, never the whole file twice; polls `stop` after every read and inside the analysis.
    Refuses what planReferenceDecode refuses (with the memory available beyond memoryLeftForTheHost),
    an unreadable or damaged file, and running out of memory, with a sentence of referenceErrors (for
    memory, notEnoughMemory with the size the load needs; for length, tooLongFor with the reference's
    length and the longest the host's rate allows); never throws.

    Pool thread; allocates the result.
*/
DecodedReference decodeReference (const juce::File& file, double hostRate, const ReaderOpener& openReader,
                                  const std::atomic<bool>& stop);

} // namespace btp
