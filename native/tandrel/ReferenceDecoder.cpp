#include "tandrel/ReferenceDecoder.h"

#include "tandrel/AvailableMemory.h"
#include "tandrel/ReferenceInfo.h"

#include "decode/AudioFileReaders.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

namespace btp
{

namespace
{
    // Beyond what the plan counts: the reader's and the decoder's own buffers, the analysis' transform
    // and series of fixed size.
    constexpr double fixedWorkBytes = 16.0 * 1024.0 * 1024.0;

    // The loudness pass keeps one double per 100 ms hop of the track.
    constexpr double bytesPerLoudnessHop = 8.0;

    bool isPositiveAndFinite (double x) noexcept { return std::isfinite (x) && x > 0.0; }

    ReferenceDecodePlan refused (const char* error) noexcept
    {
        ReferenceDecodePlan plan;
        plan.error = error;
        return plan;
    }

    DecodedReference failed (const juce::String& error)
    {
        DecodedReference result;
        result.error = error;
        return result;
    }

    bool stopAsked (const std::atomic<bool>& stop) noexcept { return stop.load (std::memory_order_relaxed); }

    // From its reset state the 5-point Lagrange interpolator gives input position p only once it holds
    // the samples up to p + 2, so it puts the input out two samples late. Fed that many first, it puts
    // output k at input position k * ratio exactly; its last outputs then look as far beyond the file's
    // end, where the file is silent.
    constexpr int interpolatorLead = (int) juce::LagrangeInterpolator::getBaseLatency();
    static_assert (interpolatorLead == juce::LagrangeInterpolator::getBaseLatency());

    /** Reads the file into its channels at the host's rate, read by read. False when a read fails or
        `stop` is set. */
    class ChannelStreamer
    {
    public:
        ChannelStreamer (juce::AudioFormatReader& source, const ReferenceDecodePlan& decodePlan, int channels,
                         float* const* destinations)
            : reader (source), plan (decodePlan), numChannels (channels), outputs (destinations)
        {
            for (int c = 0; c < numChannels; ++c)
                scratch[c].resize ((std::size_t) plan.scratchLength);
        }

        bool run (const std::atomic<bool>& stop)
        {
            while (written < plan.outputLength)
            {
                if (stopAsked (stop))
                    return false;

                if (read < plan.inputLength)
                {
                    if (! readNext())
                        return false;
                }
                else if (! plan.resample)
                {
                    break;   // a ratio within 1e-9 of 1 may round m up by one: that sample stays 0
                }

                if (plan.resample)
                    resamplePending();
                else
                    copyPending();
            }
            return true;
        }

    private:
        bool readNext()
        {
            // Room is kept for the silence after the file's end; the plan's scratch leaves a whole read
            // of room after what the interpolators keep between reads.
            const auto room = (juce::int64) scratch[0].size() - pending - interpolatorLead;
            const int count = (int) std::min ({ (juce::int64) referenceReadSamples, plan.inputLength - read, room });
            float* destinations[2] {};
            for (int c = 0; c < numChannels; ++c)
                destinations[c] = scratch[c].data() + pending;

            if (! reader.read (destinations, numChannels, read, count))
                return false;

            // A damaged float file may hold NaN or infinity; B would carry it into the output even
            // while A is heard (NaN times a zero weight is NaN).
            for (int c = 0; c < numChannels; ++c)
                std::replace_if (destinations[c], destinations[c] + count, [] (float x) { return ! std::isfinite (x); }, 0.0f);

            pending += count;
            read += count;
            return true;
        }

        void copyPending()
        {
            const int count = std::min (pending, plan.outputLength - written);
            for (int c = 0; c < numChannels; ++c)
                std::copy_n (scratch[c].data(), count, outputs[c] + written);
            written += count;
            pending = 0;
        }

        void resamplePending()
        {
            const bool wholeFileRead = read == plan.inputLength;
            if (wholeFileRead && ! silenceAppended)
            {
                for (int c = 0; c < numChannels; ++c)
                    std::fill_n (scratch[c].data() + pending, interpolatorLead, 0.0f);
                pending += interpolatorLead;
                silenceAppended = true;
            }

            if (! fedLead)
            {
                float discarded[interpolatorLead];
                for (int c = 0; c < numChannels; ++c)
                    interpolators[c].process (1.0, scratch[c].data(), discarded, interpolatorLead);
                consume (interpolatorLead);
                fedLead = true;
            }

            // While more of the file is to come, only as many outputs as the samples at hand surely
            // cover (an output consumes at most ratio + 1 further inputs, and the interpolator may hold
            // one pending step); at the end, every output that is left. Fed in pieces, the interpolators
            // see the same stream as in one call over the whole file and give the same samples. Beyond
            // the silence appended at the end (never reached but for rounding) they are fed silence too,
            // never a sample of the scratch that is not the file's.
            const int left = plan.outputLength - written;
            int count = left;
            if (! wholeFileRead)
                count = pending > 2 ? (int) std::min<double> (std::floor ((pending - 2) / plan.ratio), left) : 0;
            if (count < 1)
                return;

            int used = 0;
            for (int c = 0; c < numChannels; ++c)
                used = interpolators[c].process (plan.ratio, scratch[c].data(), outputs[c] + written, count, pending, 0);

            written += count;
            consume (used);
        }

        void consume (int count)
        {
            pending -= count;
            for (int c = 0; c < numChannels; ++c)
                std::memmove (scratch[c].data(), scratch[c].data() + count, (std::size_t) pending * sizeof (float));
        }

        juce::AudioFormatReader& reader;
        const ReferenceDecodePlan& plan;
        const int numChannels;
        float* const* outputs;
        std::vector<float> scratch[2];
        juce::LagrangeInterpolator interpolators[2];
        juce::int64 read = 0;          // samples per channel read from the file
        int pending = 0;               // of those (and the silence after them), not yet consumed, at the start of scratch
        int written = 0;               // samples per channel of output
        bool fedLead = false;          // the interpolators were fed their lead
        bool silenceAppended = false;  // the silence after the file's end is in scratch
    };
}

ReferenceDecodePlan planReferenceDecode (const ReferenceHeader& header, double hostRate, std::uint64_t availableBytes) noexcept
{
    if (header.numSamples < 1 || header.numChannels < 1)
        return refused (referenceErrors::empty);

    if (! isPositiveAndFinite (header.sampleRate) || ! isPositiveAndFinite (hostRate))
        return refused (referenceErrors::unreadable);

    ReferenceDecodePlan plan;
    plan.ratio = header.sampleRate / hostRate;
    const double outputLength = std::ceil ((double) header.numSamples / plan.ratio);
    // Between reads the interpolators leave fewer than 2 ratio + 3 samples unconsumed; the file's last
    // read is followed by their lead of silence.
    const double scratchLength = (double) referenceReadSamples + 2.0 * std::ceil (plan.ratio) + 8.0;
    if (! isPositiveAndFinite (plan.ratio) || ! (outputLength >= 1.0) || ! (scratchLength <= (double) longestReferenceSamples))
        return refused (referenceErrors::unreadable);

    if (outputLength > (double) longestReferenceSamples)
    {
        plan = refused (referenceErrors::tooLong);
        plan.durationSeconds = outputLength / hostRate;
        return plan;
    }

    plan.inputLength = header.numSamples;
    plan.outputLength = (int) outputLength;
    plan.durationSeconds = outputLength / hostRate;
    plan.resample = std::abs (plan.ratio - 1.0) >= 1e-9;
    plan.scratchLength = (int) scratchLength;
    plan.numOutputChannels = std::min (header.numChannels, 2);

    // Two channels also need their mean for a while, to measure what a one-channel bus hears.
    const double channelBytes = outputLength * sizeof (float);
    const double hopSamples = std::max (1.0, std::round (0.1 * hostRate));
    plan.bytesNeeded = plan.numOutputChannels * channelBytes + (plan.numOutputChannels > 1 ? channelBytes : 0.0)
                     + plan.numOutputChannels * scratchLength * sizeof (float)
                     + std::ceil (outputLength / hopSamples) * bytesPerLoudnessHop + fixedWorkBytes;
    if (plan.bytesNeeded > (double) availableBytes)
    {
        const double needed = plan.bytesNeeded;
        plan = refused (referenceErrors::outOfMemory);
        plan.bytesNeeded = needed;
    }

    return plan;
}

std::uint64_t memoryLeftForTheHost (std::uint64_t usableBytes) noexcept
{
    return std::max<std::uint64_t> (usableBytes / 8, std::uint64_t { 512 } << 20);
}

std::unique_ptr<juce::AudioFormatReader> openWithProjectFormats (const juce::File& file, const std::atomic<bool>& stop)
{
    // The readers keep nothing of the manager; the FFmpeg ones keep the stop flag.
    auto formats = sorapp::makeFormatManager (&stop);
    return sorapp::createReaderFor (*formats, file);
}

DecodedReference decodeReference (const juce::File& file, double hostRate, const ReaderOpener& openReader,
                                  const std::atomic<bool>& stop)
{
    ReferenceDecodePlan plan;
    try
    {
        auto reader = openReader (file, stop);
        if (stopAsked (stop))
            return {};
        if (reader == nullptr)
            return failed (referenceErrors::unreadable);

        const ReferenceHeader header { reader->lengthInSamples, (int) reader->numChannels, reader->sampleRate };
        const auto available = availableMemoryBytes();
        const auto margin = memoryLeftForTheHost (usableMemoryBytes());
        plan = planReferenceDecode (header, hostRate, available > margin ? available - margin : 0);
        if (plan.error == referenceErrors::outOfMemory)
            return failed (referenceErrors::notEnoughMemory (plan.bytesNeeded));
        if (plan.error == referenceErrors::tooLong)
            return failed (referenceErrors::tooLongFor (plan.durationSeconds, (double) longestReferenceSamples / hostRate, hostRate));
        if (plan.error != nullptr)
            return failed (plan.error);

        auto buffer = std::make_shared<bt::ReferenceBuffer>();
        buffer->name = file.getFileName().toStdString();
        buffer->sampleRate = hostRate;
        buffer->left.assign ((std::size_t) plan.outputLength, 0.0f);
        if (plan.numOutputChannels > 1)
            buffer->right.assign ((std::size_t) plan.outputLength, 0.0f);

        float* const outputs[] { buffer->left.data(), buffer->right.data() };
        if (! ChannelStreamer (*reader, plan, plan.numOutputChannels, outputs).run (stop))
            return stopAsked (stop) ? DecodedReference {} : failed (referenceErrors::unreadable);
        reader.reset();

        // A mono file's one channel serves as both: the same array twice, never a copy.
        const float* right = buffer->getRight().data();
        buffer->analysis = bt::analyseReference ({ buffer->left.data(), right },
                                                 (std::uint64_t) plan.outputLength, hostRate, &stop);
        if (stopAsked (stop))
            return {};

        DecodedReference result;
        result.buffer = std::move (buffer);
        return result;
    }
    catch (const std::bad_alloc&)
    {
        // The partial result is released by the unwinding, and a pool thread must never end the host.
        return failed (referenceErrors::notEnoughMemory (plan.bytesNeeded));
    }
    catch (const std::exception&)
    {
        return failed (referenceErrors::unreadable);
    }
}

} // namespace btp
