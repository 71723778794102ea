#pragma once

#include "ScriptedPlayHead.h"

#include <atomic>
#include <thread>

namespace vst3host
{

/** The audio a driver feeds a plug-in: silence, a sine in every channel, or seeded white noise
    (its own sequence per channel), at a level in dB below full scale. */
struct Signal
{
    enum class Kind { silence, sine, noise };

    Kind kind = Kind::sine;
    double frequencyHz = 997.0;
    double levelDb = -20.0;
};

/** Reads "silence", "sine:<Hz>:<dBFS>" or "noise:<dBFS>"; no value for anything else. */
std::optional<Signal> parseSignal (const juce::String& text);

/**
    Drives a prepared plug-in from a thread of its own, as a host's audio thread does: one
    processBlock per block period at real-time pace (each block due at start + n periods), with
    generated input and the scripted play head installed on the plug-in.

    Every output block is compared with the input that went in, and the largest difference and
    the output's peak are kept, as are the number of blocks, of blocks started more than a period
    late, and the play head's position of the latest block. One block's output (the one numbered
    captureBlock, from 0) may be kept whole, with its position, for a test to read what was heard
    where. Construction and destruction on the message thread; destruction stops the thread.
*/
class AudioDriver
{
public:
    AudioDriver (juce::AudioPluginInstance& plugin, double sampleRate, int blockSize, Signal signal,
                 std::vector<TransportSegment> script, juce::int64 maxBlocks, juce::int64 captureBlock = -1);
    ~AudioDriver();

    /** Waits for the thread to end (it ends by itself after maxBlocks, when that is above 0). */
    void stop();

    /** {running, blocks, lateBlocks, maxDeviation, outputPeak, time: the play head's position in
        samples at the start of the latest block (-1 before the first)}; once the captured block has
        been played, captured: {block, time (its position in samples), channels: [[samples]...]};
        and where the host was built with
        the real-time probe, realTime: {allocations, frees, locks, blocksWithLocks, maxLocksPerBlock},
        what the audio thread did inside the hosted processBlock calls. Any thread. */
    juce::var statistics() const;

private:
    void run();
    void fillInput (juce::int64 startSample);

    juce::AudioPluginInstance& plugin;
    const double sampleRate;
    const int blockSize;
    const Signal signal;
    const juce::int64 maxBlocks;
    const juce::int64 captureBlock;
    ScriptedPlayHead playHead;
    juce::AudioBuffer<float> buffer, input;
    juce::AudioBuffer<float> captured;   // the audio thread writes it once, before capturedTime is published
    juce::MidiBuffer midi;
    std::vector<juce::Random> noise;

    std::atomic<bool> stopRequested { false }, running { true };
    std::atomic<juce::int64> blocks { 0 }, lateBlocks { 0 };
    std::atomic<float> maxDeviation { 0.0f }, outputPeak { 0.0f };
    std::atomic<juce::int64> latestTime { -1 };
    std::atomic<juce::int64> capturedTime { -1 };   // set (release) once `captured` holds the block
    std::atomic<juce::int64> allocations { 0 }, frees { 0 }, locks { 0 }, blocksWithLocks { 0 }, maxLocksPerBlock { 0 };
    std::thread thread;
};

} // namespace vst3host
