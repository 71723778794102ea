#pragma once

#include "FfmpegAudioReader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>

namespace sorapp
{

/** Reads, through FFmpeg's own decoders, the files JUCE's readers on Linux cannot read, or cannot
    read safely: M4A, MP4, AAC (ADTS) and CAF; FLAC; Ogg Vorbis; MP3; 64-bit float WAV and AIFF. One format object per kind (FfmpegStreamKind).

    Each kind accepts only its own demuxers and codecs, so it never takes over a file that another
    registered reader should read, and a weak content match (what random bytes give) is refused.
    Reader only: it cannot write. See FfmpegAudioReader for what the readers promise.
*/
class FfmpegAudioFormat final : public juce::AudioFormat
{
public:
    /** Registers for the kind's extensions. Silences FFmpeg's console log, once per process.
        stopRequested, when given, must outlive the format and its readers; once it is true they
        give up (see FfmpegAudioReader::open). */
    explicit FfmpegAudioFormat (FfmpegStreamKind kind, const std::atomic<bool>* stopRequested = nullptr);

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    /** Any thread. Returns nullptr when the content is not of this format's kind or holds no
        decodable audio; then the stream is deleted only if deleteStreamIfOpeningFails. Throws
        std::bad_alloc when out of memory, treating the stream as on any other failure. */
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;

    /** Always nullptr: this format only reads. */
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override;

    using juce::AudioFormat::createWriterFor;

    FfmpegStreamKind getKind() const noexcept { return kind; }

private:
    FfmpegStreamKind kind;
    const std::atomic<bool>* stopFlag;
};

} // namespace sorapp
