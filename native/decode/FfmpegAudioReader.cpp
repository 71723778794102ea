#include "FfmpegAudioReader.h"

#include "CountedLengths.h"
#include "RegularFileInputStream.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/samplefmt.h>
}

#include <cstring>
#include <new>
#include <optional>

namespace sorapp
{

namespace
{
constexpr int ioBufferBytes = 65536;

std::atomic<int> wholeStreamCounts { 0 };

const char* const mp4Family = "mov,mp4,m4a,3gp,3g2,mj2";

// Demuxers whose packets carry timestamps from a sample index, so a seek lands where it says.
const juce::StringArray timestampSeekDemuxers { mp4Family, "caf", "flac" };

juce::StringArray demuxersOf (FfmpegStreamKind kind)
{
    switch (kind)
    {
        case FfmpegStreamKind::mp4AdtsCaf:   return { mp4Family, "aac", "caf" };
        case FfmpegStreamKind::flac:         return { "flac" };
        case FfmpegStreamKind::oggVorbis:    return { "ogg" };
        case FfmpegStreamKind::mp3:   return { "mp3" };
        case FfmpegStreamKind::float64Pcm:   return { "wav", "aiff" };
    }

    return {};
}

bool acceptsStream (FfmpegStreamKind kind, const AVCodecParameters& p)
{
    switch (kind)
    {
        case FfmpegStreamKind::mp4AdtsCaf:   return true;
        case FfmpegStreamKind::flac:         return p.codec_id == AV_CODEC_ID_FLAC;
        case FfmpegStreamKind::oggVorbis:    return p.codec_id == AV_CODEC_ID_VORBIS;
        case FfmpegStreamKind::mp3:          return p.codec_id == AV_CODEC_ID_MP3 || p.codec_id == AV_CODEC_ID_MP2
                                                    || p.codec_id == AV_CODEC_ID_MP1;
        case FfmpegStreamKind::float64Pcm:   return p.codec_id == AV_CODEC_ID_PCM_F64LE
                                                    || p.codec_id == AV_CODEC_ID_PCM_F64BE;
    }

    return false;
}

// Besides the MP4 family's edit list and plain PCM, FLAC's stream header states the length exactly.
// (Ogg's last granule position does too, but FFmpeg's decoder does not always trim the last
// Vorbis packet to it, so Ogg is counted.)
bool statesExactLength (FfmpegStreamKind kind)
{
    return kind == FfmpegStreamKind::flac;
}

/** FFmpeg's own decoder for the codec, never a wrapper around another library. */
const AVCodec* ownDecoderFor (AVCodecID id)
{
    void* iterator = nullptr;

    while (const auto* codec = av_codec_iterate (&iterator))
        if (codec->id == id && av_codec_is_decoder (codec) && codec->wrapper_name == nullptr
            && (codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) == 0)
            return codec;

    return nullptr;
}

// A seek starts this far before its target and decodes forward: transform codecs need the
// previous frames' overlap (AAC one frame, spectral band replication a few more).
constexpr juce::int64 seekPrerollSamples = 8192;

// Below this the reader restarts from the beginning instead of seeking: cheap, and it keeps the
// encoder-delay trimming at the start of the stream in FFmpeg's hands.
constexpr juce::int64 restartBelowSamples = 65536;

// A read this far beyond the decoded position decodes forward rather than seeking.
constexpr juce::int64 forwardDecodeLimit = 65536;

void throwIfOutOfMemory (int result)
{
    if (result == AVERROR (ENOMEM))
        throw std::bad_alloc();
}

template <typename Pointer>
Pointer* notNull (Pointer* p)
{
    if (p == nullptr)
        throw std::bad_alloc();

    return p;
}

struct StreamSource
{
    juce::InputStream& stream;
    RegularFileInputStream* regularFile; // tells an I/O error from the end of the file
};

int readFromStream (void* opaque, uint8_t* buffer, int size)
{
    auto& source = *static_cast<StreamSource*> (opaque);
    const int got = source.stream.read (buffer, size);

    if (got > 0)
        return got;

    if (source.regularFile != nullptr && source.regularFile->hasReadError())
        return AVERROR (EIO);

    return AVERROR_EOF;
}

int64_t seekInStream (void* opaque, int64_t offset, int whence)
{
    auto& stream = static_cast<StreamSource*> (opaque)->stream;
    const auto length = stream.getTotalLength();
    whence &= ~AVSEEK_FORCE;

    if (whence == AVSEEK_SIZE)
        return length >= 0 ? length : AVERROR (ENOSYS);

    int64_t target = offset;

    if (whence == SEEK_CUR)
        target = stream.getPosition() + offset;
    else if (whence == SEEK_END)
        target = length >= 0 ? length + offset : -1;
    else if (whence != SEEK_SET)
        return AVERROR (EINVAL);

    if (target < 0 || ! stream.setPosition (target))
        return AVERROR (EIO);

    return target;
}

// FFmpeg must never open anything by name (references to other files in a container).
int refuseToOpen (AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR (EPERM);
}

template <typename Sample, typename Convert>
void convertFrame (const AVFrame& frame, int numChannels, bool planar, float* const* out, Convert convert)
{
    for (int c = 0; c < numChannels; ++c)
    {
        auto* dest = out[c];

        if (planar)
        {
            const auto* src = reinterpret_cast<const Sample*> (frame.extended_data[c]);

            for (int i = 0; i < frame.nb_samples; ++i)
                dest[i] = convert (src[i]);
        }
        else
        {
            const auto* src = reinterpret_cast<const Sample*> (frame.extended_data[0]) + c;

            for (int i = 0; i < frame.nb_samples; ++i)
                dest[i] = convert (src[(size_t) i * (size_t) numChannels]);
        }
    }
}

// The same scale factors as JUCE's own readers, so lossless formats give identical floats.
bool convertToFloat (const AVFrame& frame, int numChannels, float* const* out)
{
    const auto format = static_cast<AVSampleFormat> (frame.format);
    const bool planar = av_sample_fmt_is_planar (format) != 0;

    switch (av_get_packed_sample_fmt (format))
    {
        case AV_SAMPLE_FMT_U8:
            convertFrame<uint8_t> (frame, numChannels, planar, out,
                                   [] (uint8_t v) { return (float) ((int) v - 128) * (1.0f / 128.0f); });
            return true;
        case AV_SAMPLE_FMT_S16:
            convertFrame<int16_t> (frame, numChannels, planar, out,
                                   [] (int16_t v) { return (float) v * (1.0f / 32768.0f); });
            return true;
        case AV_SAMPLE_FMT_S32:
            convertFrame<int32_t> (frame, numChannels, planar, out,
                                   [] (int32_t v) { return (float) ((double) v * (1.0 / 2147483648.0)); });
            return true;
        case AV_SAMPLE_FMT_FLT:
            convertFrame<float> (frame, numChannels, planar, out, [] (float v) { return v; });
            return true;
        case AV_SAMPLE_FMT_DBL:
            convertFrame<double> (frame, numChannels, planar, out, [] (double v) { return (float) v; });
            return true;
        default:
            return false;
    }
}
} // namespace

//==============================================================================
/** One pass of FFmpeg through the stream: the demuxer, the decoder and their buffers. */
class FfmpegAudioReader::Session
{
public:
    enum class Step { frame, end, failed };

    static std::unique_ptr<Session> open (juce::InputStream& stream, FfmpegStreamKind kind)
    {
        std::unique_ptr<Session> s (new Session (stream));
        return s->openDemuxerAndDecoder (kind) ? std::move (s) : nullptr;
    }

    static juce::String identify (juce::InputStream& stream)
    {
        Session s (stream);

        if (! s.openInput())
            return {};

        const auto* probed = s.probeContent();
        return probed != nullptr ? juce::String (probed->name) : juce::String();
    }

    ~Session()
    {
        av_frame_free (&frame);
        av_packet_free (&packet);
        avcodec_free_context (&codec);
        avformat_close_input (&format);

        if (io != nullptr)
            av_freep (&io->buffer);

        avio_context_free (&io);
    }

    /** Decodes the next frame into out (resized to the channels by the frame's samples). */
    Step decodeNext (juce::AudioBuffer<float>& out, int& numSamplesOut, int64_t& timestamp)
    {
        for (;;)
        {
            int result = avcodec_receive_frame (codec, frame);

            if (result == 0)
                return takeFrame (out, numSamplesOut, timestamp);

            if (result == AVERROR_EOF)
                return Step::end;

            if (result != AVERROR (EAGAIN) || inputEnded)
                return failure (result);

            result = av_read_frame (format, packet);

            if (result == AVERROR_EOF)
            {
                inputEnded = true;
                result = avcodec_send_packet (codec, nullptr);

                if (result < 0 && result != AVERROR_EOF)
                    return failure (result);

                continue;
            }

            if (result < 0)
                return failure (result);

            if (packet->stream_index != streamIndex)
            {
                av_packet_unref (packet);
                continue;
            }

            // A packet cut short by the end of the file.
            const bool damaged = (packet->flags & AV_PKT_FLAG_CORRUPT) != 0;

            result = damaged ? AVERROR_INVALIDDATA : avcodec_send_packet (codec, packet);
            av_packet_unref (packet);

            if (result < 0)
                return failure (result);
        }
    }

    /** Moves the demuxer to the packet at or before the timestamp and clears the decoder. */
    bool seekToTimestamp (int64_t timestamp)
    {
        const int result = av_seek_frame (format, streamIndex, timestamp, AVSEEK_FLAG_BACKWARD);
        throwIfOutOfMemory (result);

        if (result < 0)
            return false;

        avcodec_flush_buffers (codec);
        inputEnded = false;
        return true;
    }

    /** The length the container states exactly, in samples at the given rate, or -1. */
    juce::int64 exactStatedLength (FfmpegStreamKind kind, int outputRate) const
    {
        const bool mp4 = juce::String (format->iformat->name) == mp4Family;
        const bool plainPcm = av_get_exact_bits_per_sample (stream->codecpar->codec_id) > 0;

        if (! (mp4 || plainPcm || statesExactLength (kind)) || stream->duration == AV_NOPTS_VALUE
            || stream->duration <= 0)
            return -1;

        return av_rescale_q (stream->duration, stream->time_base, AVRational { 1, outputRate });
    }

    /** The length an MP3's encoder header (Xing or Info) states, in samples at the given rate, or
        -1 when the length is only estimated from the bit rate. */
    juce::int64 taggedLength (int outputRate) const
    {
        if (format->duration_estimation_method != AVFMT_DURATION_FROM_STREAM || stream->duration == AV_NOPTS_VALUE
            || stream->duration <= 0)
            return -1;

        return av_rescale_q (stream->duration, stream->time_base, AVRational { 1, outputRate });
    }

    /** Converts a frame timestamp to a sample index from the start of the stream, or -1. */
    juce::int64 timestampToSample (int64_t timestamp, int outputRate) const
    {
        if (timestamp == AV_NOPTS_VALUE)
            return -1;

        return av_rescale_q (timestamp - startTimestamp(), stream->time_base, AVRational { 1, outputRate });
    }

    int64_t sampleToTimestamp (juce::int64 sample, int outputRate) const
    {
        return startTimestamp() + av_rescale_q (sample, AVRational { 1, outputRate }, stream->time_base);
    }

    juce::String demuxerName() const { return format->iformat->name; }
    int headerSampleRate() const { return stream->codecpar->sample_rate; }
    int headerNumChannels() const { return stream->codecpar->ch_layout.nb_channels; }
    int frameSampleRate() const { return rate; }
    int frameNumChannels() const { return numChannels; }

private:
    explicit Session (juce::InputStream& s)
        : source { s, dynamic_cast<RegularFileInputStream*> (&s) }
    {
    }

    /** Sets up reading through the stream from its start; false when it cannot be rewound. */
    bool openInput()
    {
        if (! source.stream.setPosition (0))
            return false;

        auto* buffer = static_cast<unsigned char*> (notNull (av_malloc (ioBufferBytes)));
        io = avio_alloc_context (buffer, ioBufferBytes, 0, &source, readFromStream, nullptr, seekInStream);

        if (io == nullptr)
        {
            av_free (buffer);
            throw std::bad_alloc();
        }

        return true;
    }

    /** The demuxer matching the content strongly, or nullptr. A weak match is what random bytes
        produce; real files score far above it. */
    const AVInputFormat* probeContent()
    {
        const AVInputFormat* probed = nullptr;
        const int score = av_probe_input_buffer2 (io, &probed, "", nullptr, 0, 0);
        throwIfOutOfMemory (score);
        return score > AVPROBE_SCORE_RETRY ? probed : nullptr;
    }

    bool openDemuxerAndDecoder (FfmpegStreamKind kind)
    {
        if (! openInput())
            return false;

        const auto* probed = probeContent();

        if (probed == nullptr || ! demuxersOf (kind).contains (probed->name))
            return false;

        format = notNull (avformat_alloc_context());
        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        format->io_open = refuseToOpen;

        int result = avformat_open_input (&format, nullptr, probed, nullptr);
        throwIfOutOfMemory (result);

        if (result < 0)
            return false; // avformat_open_input has freed the context

        // Raw streams (ADTS) state their rate and channels only in the packets.
        if (! audioParametersKnown())
        {
            result = avformat_find_stream_info (format, nullptr);
            throwIfOutOfMemory (result);

            if (result < 0)
                return false;
        }

        streamIndex = av_find_best_stream (format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        throwIfOutOfMemory (streamIndex);

        if (streamIndex < 0 || ! acceptsStream (kind, *format->streams[streamIndex]->codecpar))
            return false;

        const auto* decoder = ownDecoderFor (format->streams[streamIndex]->codecpar->codec_id);

        if (decoder == nullptr)
            return false;

        for (unsigned int i = 0; i < format->nb_streams; ++i)
            format->streams[i]->discard = (int) i == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

        stream = format->streams[streamIndex];
        codec = notNull (avcodec_alloc_context3 (decoder));
        result = avcodec_parameters_to_context (codec, stream->codecpar);
        throwIfOutOfMemory (result);

        if (result < 0)
            return false;

        codec->pkt_timebase = stream->time_base;
        codec->thread_count = 1;
        result = avcodec_open2 (codec, decoder, nullptr);
        throwIfOutOfMemory (result);

        if (result < 0)
            return false;

        packet = notNull (av_packet_alloc());
        frame = notNull (av_frame_alloc());
        return true;
    }

    bool audioParametersKnown() const
    {
        for (unsigned int i = 0; i < format->nb_streams; ++i)
        {
            const auto* parameters = format->streams[i]->codecpar;

            if (parameters->codec_type == AVMEDIA_TYPE_AUDIO
                && (parameters->sample_rate <= 0 || parameters->ch_layout.nb_channels <= 0))
                return false;
        }

        return true;
    }

    Step takeFrame (juce::AudioBuffer<float>& out, int& numSamplesOut, int64_t& timestamp)
    {
        const int frameChannels = frame->ch_layout.nb_channels;
        const bool consistent = rate == 0 || (frame->sample_rate == rate && frameChannels == numChannels);

        if ((frame->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame->decode_error_flags != 0
            || frame->sample_rate <= 0 || frameChannels <= 0 || frame->nb_samples < 0 || ! consistent)
        {
            av_frame_unref (frame);
            return Step::failed;
        }

        rate = frame->sample_rate;
        numChannels = frameChannels;
        numSamplesOut = frame->nb_samples;
        timestamp = frame->best_effort_timestamp;

        out.setSize (numChannels, juce::jmax (1, numSamplesOut), false, false, true);
        const bool converted = convertToFloat (*frame, numChannels, out.getArrayOfWritePointers());
        av_frame_unref (frame);
        return converted ? Step::frame : Step::failed;
    }

    static Step failure (int result)
    {
        throwIfOutOfMemory (result);
        return Step::failed;
    }

    int64_t startTimestamp() const
    {
        return stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    }

    StreamSource source;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVStream* stream = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int streamIndex = -1;
    bool inputEnded = false;
    int rate = 0;
    int numChannels = 0;
};

//==============================================================================
std::unique_ptr<FfmpegAudioReader> FfmpegAudioReader::open (juce::InputStream* sourceStream,
                                                            FfmpegStreamKind kind,
                                                            const juce::String& formatName,
                                                            const std::atomic<bool>* stopRequested)
{
    if (sourceStream == nullptr)
        return nullptr;

    std::unique_ptr<FfmpegAudioReader> reader (
        new FfmpegAudioReader (sourceStream, formatName, kind, stopRequested));

    try
    {
        if (reader->start())
            return reader;
    }
    catch (...)
    {
        reader->input = nullptr;
        throw;
    }

    reader->input = nullptr; // the caller keeps the stream
    return nullptr;
}

int FfmpegAudioReader::getWholeStreamCounts() noexcept
{
    return wholeStreamCounts.load (std::memory_order_relaxed);
}

juce::String FfmpegAudioReader::identifyContent (juce::InputStream& stream)
{
    return Session::identify (stream);
}

FfmpegAudioReader::FfmpegAudioReader (juce::InputStream* sourceStream, const juce::String& formatName,
                                      FfmpegStreamKind streamKind, const std::atomic<bool>* stopRequested)
    : juce::AudioFormatReader (sourceStream, formatName), kind (streamKind), stopFlag (stopRequested)
{
}

bool FfmpegAudioReader::stopAsked() const noexcept
{
    return stopFlag != nullptr && stopFlag->load (std::memory_order_relaxed);
}

FfmpegAudioReader::~FfmpegAudioReader()
{
    // The session reads from the stream, which the base class deletes after this.
    session.reset();
}

bool FfmpegAudioReader::start()
{
    session = Session::open (*input, kind);

    if (session == nullptr)
        return false;

    seeksByTimestamp = timestampSeekDemuxers.contains (session->demuxerName());
    int firstCount = 0;
    int64_t timestamp = 0;

    switch (session->decodeNext (pending, firstCount, timestamp))
    {
        case Session::Step::failed:
            return false;

        case Session::Step::end:
            // A well-formed stream without a single sample: a reader of no length.
            sampleRate = session->headerSampleRate();
            numChannels = (unsigned int) juce::jmax (0, session->headerNumChannels());
            bitsPerSample = 32;
            usesFloatingPointData = true;
            lengthInSamples = 0;
            return sampleRate > 0 && numChannels > 0;

        case Session::Step::frame:
            break;
    }

    const int rate = session->frameSampleRate();
    sampleRate = rate;
    numChannels = (unsigned int) session->frameNumChannels();
    bitsPerSample = 32;
    usesFloatingPointData = true;
    pendingStart = 0;
    pendingCount = firstCount;

    lengthInSamples = session->exactStatedLength (kind, rate);

    if (lengthInSamples >= 0)
        return true;

    // No exact length in the container: count what the decoder gives, then start again; or take
    // the count of an earlier reader of this same, unchanged file.
    const auto* file = dynamic_cast<RegularFileInputStream*> (input);
    const auto countKey = file != nullptr ? std::optional<CountedLengths::Key> ({ file->getIdentity(), (int) kind })
                                          : std::nullopt;

    if (countKey.has_value())
    {
        if (const auto known = CountedLengths::find (*countKey))
        {
            lengthInSamples = *known;
            return true;
        }
    }

    wholeStreamCounts.fetch_add (1, std::memory_order_relaxed);
    juce::int64 total = firstCount;

    for (;;)
    {
        int count = 0;
        const auto step = session->decodeNext (pending, count, timestamp);

        if (step == Session::Step::failed || stopAsked())
            return false;

        if (step == Session::Step::end)
            break;

        total += count;
    }

    // An MP3 whose encoder header states more frames than the file still holds was cut short. The
    // header counts whole frames, the decoder drops the encoder's delay and padding: up to two
    // frames of difference are not a cut.
    constexpr juce::int64 mp3Tolerance = 3 * 1152;

    if (kind == FfmpegStreamKind::mp3 && total + mp3Tolerance < session->taggedLength (rate))
        return false;

    lengthInSamples = total;

    if (! restartFromBeginning())
        return false;

    if (countKey.has_value())
        CountedLengths::remember (*countKey, total);

    return true;
}

bool FfmpegAudioReader::restartFromBeginning()
{
    session.reset();
    pendingStart = 0;
    pendingCount = 0;
    session = Session::open (*input, kind);
    return session != nullptr;
}

bool FfmpegAudioReader::decodeIntoPending()
{
    const auto next = pendingStart + pendingCount;
    int count = 0;
    int64_t timestamp = 0;

    if (stopAsked() || session == nullptr || session->decodeNext (pending, count, timestamp) != Session::Step::frame)
        return false;

    pendingStart = next;
    pendingCount = count;
    return true;
}

bool FfmpegAudioReader::seekTo (juce::int64 target)
{
    if (! seeksByTimestamp || target < restartBelowSamples)
        return restartFromBeginning();

    const int rate = (int) sampleRate;

    if (session == nullptr || ! session->seekToTimestamp (session->sampleToTimestamp (target - seekPrerollSamples, rate)))
        return restartFromBeginning();

    int count = 0;
    int64_t timestamp = 0;

    if (session->decodeNext (pending, count, timestamp) != Session::Step::frame)
        return restartFromBeginning();

    const auto first = session->timestampToSample (timestamp, rate);

    // Without a usable timestamp, or past the target, the position is unknown: start over.
    if (first < 0 || first > target)
        return restartFromBeginning();

    pendingStart = first;
    pendingCount = count;
    return true;
}

bool FfmpegAudioReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                     juce::int64 startSampleInFile, int numSamples)
{
    clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer,
                                       startSampleInFile, numSamples, lengthInSamples);

    const int channelsToFill = juce::jmin (numDestChannels, (int) numChannels);

    for (int c = channelsToFill; c < numDestChannels; ++c)
        if (destChannels[c] != nullptr)
            std::memset (destChannels[c] + startOffsetInDestBuffer, 0, sizeof (int) * (size_t) juce::jmax (0, numSamples));

    if (numSamples <= 0)
        return true;

    if (startSampleInFile < pendingStart || startSampleInFile > pendingStart + pendingCount + forwardDecodeLimit)
        if (! seekTo (startSampleInFile))
            return false;

    while (numSamples > 0)
    {
        const auto decodedEnd = pendingStart + pendingCount;

        if (startSampleInFile >= decodedEnd)
        {
            // The stream ended, or failed, before the length it promised.
            if (! decodeIntoPending())
                return false;

            continue;
        }

        const int from = (int) (startSampleInFile - pendingStart);
        const int count = (int) juce::jmin ((juce::int64) numSamples, decodedEnd - startSampleInFile);

        for (int c = 0; c < channelsToFill; ++c)
            if (destChannels[c] != nullptr)
                std::memcpy (reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer,
                             pending.getReadPointer (c, from), sizeof (float) * (size_t) count);

        startOffsetInDestBuffer += count;
        startSampleInFile += count;
        numSamples -= count;
    }

    return true;
}

} // namespace sorapp
