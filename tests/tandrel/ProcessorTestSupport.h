#pragma once

// What the processor's tests share: a scripted play head, files written by the tests, loads waited for
// on the message thread, and readers that count, slow down or hold the loader.

#include "tandrel/BrevantTandrelProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace bttest
{

/** A host's play head as a test scripts it. Its answers are read on the audio thread. */
class FakePlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return position; }
    bool canControlTransport() override { return allowsTransport; }
    void transportPlay (bool shouldStartPlaying) override { transportCalls.push_back (shouldStartPlaying); }

    /** Playing (or not) at a time in seconds, with the matching sample position at `rate`. */
    void place (bool playing, double seconds, double rate);

    juce::Optional<PositionInfo> position;
    bool allowsTransport = false;
    std::vector<bool> transportCalls;
};

/** `numSamples` of silence on `numChannels` channels through the processor. */
void processSilence (btp::BrevantTandrelProcessor& processor, int numChannels, int numSamples);

/** The processor's output for `numSamples` samples of constant input `value` on two channels. */
juce::AudioBuffer<float> processConstant (btp::BrevantTandrelProcessor& processor, int numSamples, float value);

/** A WAV file of `frames` frames at `rate` whose sample of channel c at index i is value(c, i):
    32-bit float when `floating`, else 16-bit. */
juce::File writeWav (const juce::File& file, double rate, int channels, int frames,
                     const std::function<float (int channel, int index)>& value, bool floating = false);

/** Seeded noise at a level that 16-bit rounding keeps exact: k / 32768 for integer k. */
float noiseSample (int channel, int index);

/** Loads `file` and pumps the message thread until the callback ran (a ceiling of 60 s for a hang). */
btp::ReferenceInfo loadAndWait (btp::BrevantTandrelProcessor& processor, const juce::File& file);

/** Pumps the message thread until every load asked for has been handed back. */
void settleLoads (btp::BrevantTandrelProcessor& processor);

/** Counts the decodes a processor starts, and can slow or hold them. Thread-safe. */
class ReaderControl
{
public:
    /** The opener to give the processor: the project's formats, wrapped. */
    btp::ReaderOpener opener();

    /** Decodes started so far. */
    int decodes() const noexcept { return opened.load(); }

    /** Reads made by the readers so far. */
    int reads() const noexcept { return readCount.load(); }

    /** From now on every read waits until release() (a ceiling of 30 s for a hang). */
    void hold() { held.store (true); released.reset(); }
    void release() { held.store (false); released.signal(); }

    /** From now on every read takes this long per 1000 samples, as a slow disk or decoder would. */
    void slowDown (double msPer1000Samples) { slowness.store (msPer1000Samples); }

    /** True once the stop flag that the latest decode was opened with is raised. Only while the
        processor that opened it lives. */
    bool stopRequested() const noexcept
    {
        const auto* flag = stop.load();
        return flag != nullptr && flag->load();
    }

private:
    class WrappedReader;

    std::atomic<int> opened { 0 };
    std::atomic<int> readCount { 0 };
    std::atomic<bool> held { false };
    std::atomic<double> slowness { 0.0 };
    std::atomic<const std::atomic<bool>*> stop { nullptr };   // lives as long as the processor's pool
    juce::WaitableEvent released { true };
};

} // namespace bttest
