#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>

namespace sorapp
{

/** Reads M4A, MP4, AAC (ADTS) and CAF files through FFmpeg; JUCE has no reader for them on Linux.

    Only the MP4 family, ADTS and CAF demuxers are accepted, so this format never takes over a file
    that one of JUCE's own readers should read, and a weak content match (what random bytes give)
    is refused. Reader only: it cannot write. See FfmpegAudioReader for what the readers promise.
*/
class FfmpegAudioFormat final : public juce::AudioFormat
{
public:
    /** Registers for ".m4a", ".mp4", ".aac" and ".caf". Silences FFmpeg's console log, once per
        process. stopRequested, when given, must outlive the format and its readers; once it is
        true they give up (see FfmpegAudioReader::open). */
    explicit FfmpegAudioFormat (const std::atomic<bool>* stopRequested = nullptr);

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    /** Any thread. Returns nullptr when the content is not one of this format's kinds or holds no
        decodable audio; then the stream is deleted only if deleteStreamIfOpeningFails. Throws
        std::bad_alloc when out of memory, treating the stream as on any other failure. */
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;

    /** Always nullptr: this format only reads. */
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override;

    using juce::AudioFormat::createWriterFor;

    /** The FFmpeg demuxers this format accepts. */
    static juce::StringArray demuxerNames();

private:
    const std::atomic<bool>* stopFlag;
};

} // namespace sorapp
