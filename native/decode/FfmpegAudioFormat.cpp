#include "FfmpegAudioFormat.h"

#include "FfmpegAudioReader.h"

extern "C"
{
#include <libavutil/log.h>
}

#include <memory>
#include <mutex>

namespace sorapp
{

FfmpegAudioFormat::FfmpegAudioFormat (const std::atomic<bool>* stopRequested)
    : juce::AudioFormat ("M4A, MP4, AAC and CAF file", juce::StringArray { ".m4a", ".mp4", ".aac", ".caf" }),
      stopFlag (stopRequested)
{
    // Damaged and foreign files are expected input here; FFmpeg would report each on stderr.
    static std::once_flag quietLog;
    std::call_once (quietLog, [] { av_log_set_level (AV_LOG_QUIET); });
}

juce::StringArray FfmpegAudioFormat::demuxerNames()
{
    return { "mov,mp4,m4a,3gp,3g2,mj2", "aac", "caf" };
}

juce::AudioFormatReader* FfmpegAudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                             bool deleteStreamIfOpeningFails)
{
    std::unique_ptr<juce::InputStream> owned (deleteStreamIfOpeningFails ? sourceStream : nullptr);
    auto reader = FfmpegAudioReader::open (sourceStream, demuxerNames(), getFormatName(), stopFlag);

    if (reader != nullptr)
        owned.release();

    return reader.release();
}

juce::AudioFormatWriter* FfmpegAudioFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                             const juce::StringPairArray&, int)
{
    return nullptr;
}

} // namespace sorapp
