/*
 * Shared helpers for the processor tests: a play head that tests script, silence or constant input
 * pushed through `processBlock`, WAV files written from a per-sample function, loads waited for by
 * pumping the message thread, and a reader opener that can count, slow or hold decodes.
 * `ReaderControl::opener` gives the processor a lambda that captures the control. Each reader it
 * opens is a `WrappedReader` that checks the same control's atomics on every read, so the control
 * must outlive every reader opened through it.
 */
#include "ProcessorTestSupport.h"

#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <random>

namespace bttest
{

void FakePlayHead::place (bool playing, double seconds, double rate)
{
    PositionInfo info;
    info.setIsPlaying (playing);
    info.setTimeInSeconds (seconds);
    // The sample position is rounded to the nearest sample: 1.5 s at 48000 gives 72000.
    info.setTimeInSamples ((juce::int64) std::llround (seconds * rate));
    position = info;
}

void processSilence (btp::BrevantTandrelProcessor& processor, int numChannels, int numSamples)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    // A new JUCE buffer's contents are undefined, so clearing it is what makes the input silent.
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
}

juce::AudioBuffer<float> processConstant (btp::BrevantTandrelProcessor& processor, int numSamples, float value)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, numSamples);
    juce::MidiBuffer midi;
    // Processing happens in place, so the returned buffer holds the output, not the constant
    // input.
    processor.processBlock (buffer, midi);
    return buffer;
}

juce::File writeWav (const juce::File& file, double rate, int channels, int frames,
                     const std::function<float (int, int)>& value, bool floating)
{
    // Deleted first because a JUCE `FileOutputStream` writes after any existing contents; a rerun
    // would otherwise leave the old data in front.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), rate, (unsigned int) channels, floating ? 32 : 16, {}, 0));
    if (writer == nullptr)
    {
        // The failure is not fatal, so the caller carries on with a file that may be missing.
        ADD_FAILURE() << "cannot write " << file.getFullPathName();
        return file;
    }

    // Frames are written in chunks: 96000 frames give 11 full blocks (90112) and a last one of
    // 5888.
    constexpr int block = 8192;
    juce::AudioBuffer<float> buffer (channels, block);
    for (int start = 0; start < frames; start += block)
    {
        const int count = std::min (block, frames - start);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < count; ++i)
                buffer.setSample (c, i, value (c, start + i));
        // Only the first `count` samples go out, so values left over from the previous block past
        // `count` are never written.
        writer->writeFromAudioSampleBuffer (buffer, 0, count);
    }
    return file;
}

float noiseSample (int channel, int index)
{
    // A cheap hash, so any sample can be recomputed on its own.
    std::uint32_t h = (std::uint32_t) index * 2654435761u ^ (std::uint32_t) (channel + 1) * 40503u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    // `h % 32768` lies in 0..32767, so the result is k / 32768 with k from -16384 to 16383, a
    // range of [-0.5, 0.5); for example, 0 maps to -0.5.
    return (float) ((int) (h % 32768u) - 16384) / 32768.0f;
}

btp::ReferenceInfo loadAndWait (btp::BrevantTandrelProcessor& processor, const juce::File& file)
{
    // Shared with the callback, so an answer that arrives after the wait gave up still writes into
    // live storage.
    auto result = std::make_shared<std::optional<btp::ReferenceInfo>>();
    processor.loadReference (file, [result] (btp::ReferenceInfo info) { *result = std::move (info); });
    const bool answered = bmtest::pumpMessagesUntil ([result] { return result->has_value(); });
    EXPECT_TRUE (answered) << "no answer for " << file.getFullPathName();
    // On a timeout the test has already failed, and a default `ReferenceInfo` is returned.
    return answered ? **result : btp::ReferenceInfo {};
}

void settleLoads (btp::BrevantTandrelProcessor& processor)
{
    EXPECT_TRUE (bmtest::pumpMessagesUntil ([&processor] { return processor.getNumLoadsInFlight() == 0; }));
}

class ReaderControl::WrappedReader final : public juce::AudioFormatReader
{
public:
    // There is no stream of its own, since every read goes to `inner`; the format's fields are
    // copied so the processor sees the wrapped file's rate, length and channels.
    WrappedReader (std::unique_ptr<juce::AudioFormatReader> readerToWrap, ReaderControl& control)
        : AudioFormatReader (nullptr, readerToWrap->getFormatName()), inner (std::move (readerToWrap)), control (control)
    {
        sampleRate = inner->sampleRate;
        bitsPerSample = inner->bitsPerSample;
        lengthInSamples = inner->lengthInSamples;
        numChannels = inner->numChannels;
        usesFloatingPointData = inner->usesFloatingPointData;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        // Counted before the hold, so a read that is being held already shows in `reads()`.
        ++control.readCount;
        if (control.held.load())
            control.released.wait (30000);
        if (const double slowness = control.slowness.load(); slowness > 0.0)
            juce::Thread::sleep ((int) std::ceil (slowness * numSamples / 1000.0));
        return inner->readSamples (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);
    }

private:
    std::unique_ptr<juce::AudioFormatReader> inner;
    ReaderControl& control;
};

btp::ReaderOpener ReaderControl::opener()
{
    return [this] (const juce::File& file, const std::atomic<bool>& stop) -> std::unique_ptr<juce::AudioFormatReader>
    {
        // Counted before the open, so a file that fails to open still counts as a decode.
        ++opened;
        // The address of the latest decode's stop flag is kept, so `stopRequested` reads whichever
        // decode was opened last.
        this->stop.store (&stop);
        auto reader = btp::openWithProjectFormats (file, stop);
        // A failed open is passed through unwrapped, so the processor sees the same failure it
        // would see without the wrapper.
        if (reader == nullptr)
            return nullptr;
        return std::make_unique<WrappedReader> (std::move (reader), *this);
    };
}

} // namespace bttest
