/*
 * Adapts FfmpegAudioReader to juce::AudioFormat, with one format object per FfmpegStreamKind.
 * nameOf and extensionsOf give the base class its name and file extensions. createReaderFor passes
 * the stream to FfmpegAudioReader::open and settles who owns the stream afterwards. The
 * constructor silences FFmpeg's log once for the whole process.
 */
#include "FfmpegAudioFormat.h"

extern "C"
{
#include <libavutil/log.h>
}

#include <memory>
#include <mutex>

namespace sorapp
{

namespace
{
// An out-of-range kind falls through the switch to an empty name.
const char* nameOf (FfmpegStreamKind kind)
{
    switch (kind)
    {
        case FfmpegStreamKind::mp4AdtsCaf:   return "M4A, MP4, AAC and CAF file";
        case FfmpegStreamKind::flac:         return "FLAC file";
        case FfmpegStreamKind::oggVorbis:    return "Ogg-Vorbis file";
        case FfmpegStreamKind::mp3:   return "MP3 file";
        case FfmpegStreamKind::float64Pcm:   return "64-bit float WAV or AIFF file";
    }

    return "";
}

juce::StringArray extensionsOf (FfmpegStreamKind kind)
{
    switch (kind)
    {
        case FfmpegStreamKind::mp4AdtsCaf:   return { ".m4a", ".mp4", ".aac", ".caf" };
        case FfmpegStreamKind::flac:         return { ".flac" };
        case FfmpegStreamKind::oggVorbis:    return { ".ogg" };
        case FfmpegStreamKind::mp3:   return { ".mp3" };
        case FfmpegStreamKind::float64Pcm:   return { ".wav", ".wave", ".aif", ".aiff", ".aifc" };
    }

    return {};
}
} // namespace

FfmpegAudioFormat::FfmpegAudioFormat (FfmpegStreamKind streamKind, const std::atomic<bool>* stopRequested)
    : juce::AudioFormat (nameOf (streamKind), extensionsOf (streamKind)),
      kind (streamKind),
      stopFlag (stopRequested)
{
    // Damaged and foreign files are expected input here; FFmpeg would report each on stderr.
    static std::once_flag quietLog;
    // std::call_once makes this run once even when formats are built on several threads.
    std::call_once (quietLog, [] { av_log_set_level (AV_LOG_QUIET); });
}

juce::AudioFormatReader* FfmpegAudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                             bool deleteStreamIfOpeningFails)
{
    // owned takes the stream only when the caller asked for deletion on failure. If open returns
    // nullptr or throws, owned deletes it. On success it is released, since the reader then owns
    // the stream.
    std::unique_ptr<juce::InputStream> owned (deleteStreamIfOpeningFails ? sourceStream : nullptr);
    auto reader = FfmpegAudioReader::open (sourceStream, kind, getFormatName(), stopFlag);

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
