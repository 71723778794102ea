#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>

namespace sorapp
{

/** The kinds of stream read through FFmpeg, each with its own demuxers and codecs:
    - mp4AdtsCaf: any audio codec in the MP4 family, ADTS AAC or CAF;
    - flac: FLAC in its own container;
    - oggVorbis: Vorbis in Ogg (never Opus, Speex or FLAC in Ogg);
    - mp3: MPEG audio (layer III, and I and II) of every version;
    - float64Pcm: 64-bit float PCM in WAV or AIFF, which JUCE's readers refuse. */
enum class FfmpegStreamKind { mp4AdtsCaf, flac, oggVorbis, mp3, float64Pcm };

/** Reads the first audio stream of a file through FFmpeg (libavformat and libavcodec) as 32-bit
    float samples with an exact length.

    FFmpeg sees only the juce::InputStream, never a path: it cannot open other files, follow
    references inside a container or touch anything the caller did not check.

    Only FFmpeg's own decoders are used, never a wrapper around another library (Vorbis is
    decoded by FFmpeg's decoder, not by libvorbis).

    The length is exact. Where the container states it (MP4 family, whose edit list excludes the
    encoder's priming and padding; FLAC's stream header; plain PCM),
    the stated length is used and the decoder's extra padding at the end is dropped; otherwise the
    reader decodes the whole stream once when it opens and counts what comes out. A count is
    remembered for the file (by device, inode, size and modification time), so opening the same
    unchanged file again does not decode it again. A stream that ends before its length, a damaged
    packet or a decoding error makes readSamples return false; it never reports silence in their
    place. A stated length is not checked against the file's size here (the caller bounds it).

    Sequential reads continue the running decode. A read elsewhere seeks by timestamp in
    containers with a sample index (MP4 family, CAF, FLAC) and decodes forward from a little
    before the target; other streams decode forward from the start.

    One thread uses a reader at a time (any thread; it allocates while decoding).
*/
class FfmpegAudioReader final : public juce::AudioFormatReader
{
public:
    /** Opens the stream's content if it is of the given kind and decodes the first frame to learn
        the sample rate and channel count. On success the reader owns the stream; on failure (content
        not recognised, no decodable audio stream, a damaged stream) it returns nullptr and leaves
        the stream to the caller. Throws std::bad_alloc when FFmpeg runs out of memory.

        stopRequested, when given, must outlive the reader: once it is true, opening (which may
        decode the whole stream to count it) and reading give up and fail within one frame. */
    static std::unique_ptr<FfmpegAudioReader> open (juce::InputStream* sourceStream,
                                                    FfmpegStreamKind kind,
                                                    const juce::String& formatName,
                                                    const std::atomic<bool>* stopRequested = nullptr);

    /** The FFmpeg demuxer that recognises the stream's content with a strong match (its short
        name, as "mp3" or "wav"), or an empty string. Reads from the start of the stream and leaves
        its position undefined. Any thread. Throws std::bad_alloc when out of memory. */
    static juce::String identifyContent (juce::InputStream& stream);

    /** How many times readers of this process decoded a whole stream to count it. Any thread; for
        tests and diagnostics. */
    static int getWholeStreamCounts() noexcept;

    ~FfmpegAudioReader() override;

    /** Writes floats into the destination channels; samples beyond the end are zero. Returns false
        when the file cannot deliver the samples asked for. Throws std::bad_alloc when out of
        memory. */
    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

private:
    class Session;

    FfmpegAudioReader (juce::InputStream* sourceStream, const juce::String& formatName,
                       FfmpegStreamKind kind, const std::atomic<bool>* stopRequested);

    bool stopAsked() const noexcept;

    bool start();
    bool restartFromBeginning();
    bool seekTo (juce::int64 target);
    bool decodeIntoPending();

    FfmpegStreamKind kind;
    const std::atomic<bool>* stopFlag;
    std::unique_ptr<Session> session;
    juce::AudioBuffer<float> pending;
    int pendingCount = 0;
    juce::int64 pendingStart = 0;
    bool seeksByTimestamp = false;

    JUCE_DECLARE_NON_COPYABLE (FfmpegAudioReader)
};

} // namespace sorapp
