/*
 * Generates a test signal and feeds it to a hosted plug-in at real-time pace on a thread of its
 * own. parseSignal turns text into a Signal. The constructor sizes the buffers, seeds one noise
 * generator per channel, installs the scripted play head and starts the thread that runs run().
 * Each block is filled by fillInput, processed in place, and measured against its input; results
 * go into atomics that statistics() reads from any thread. One captured block is published through
 * a release store and read back with an acquire load. Destruction stops the thread before the play
 * head is removed.
 */
#include "AudioDriver.h"

#include <chrono>

#if BREVANT_HOST_COUNTS_REALTIME
 #include "support/RealTimeProbe.h"
#endif

namespace vst3host
{

std::optional<Signal> parseSignal (const juce::String& text)
{
    const auto parts = juce::StringArray::fromTokens (text, ":", "");
    // Only the characters are checked, not the form, so "1e3" and "inf" are rejected while a
    // malformed string of digits and signs is still read by getDoubleValue.
    const auto isNumber = [] (const juce::String& s) { return s.isNotEmpty() && s.containsOnly ("-+0123456789."); };

    if (parts.size() == 1 && parts[0] == "silence")
        return Signal { Signal::Kind::silence, 0.0, -200.0 };

    // The frequency must be above zero; the level may be any number, for example "sine:997:-20".
    if (parts.size() == 3 && parts[0] == "sine" && isNumber (parts[1]) && isNumber (parts[2]) && parts[1].getDoubleValue() > 0.0)
        return Signal { Signal::Kind::sine, parts[1].getDoubleValue(), parts[2].getDoubleValue() };

    if (parts.size() == 2 && parts[0] == "noise" && isNumber (parts[1]))
        return Signal { Signal::Kind::noise, 0.0, parts[1].getDoubleValue() };

    return std::nullopt;
}

AudioDriver::AudioDriver (juce::AudioPluginInstance& p, double rate, int block, Signal s,
                          std::vector<TransportSegment> script, juce::int64 limit, juce::int64 capture)
    : plugin (p), sampleRate (rate), blockSize (block), signal (s), maxBlocks (limit), captureBlock (capture),
      playHead (std::move (script), rate, block)
{
    // Keeps at least one channel, so a plug-in with neither inputs nor outputs still gets a buffer
    // to process.
    const int channels = juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels(), 1);
    buffer.setSize (channels, blockSize);
    input.setSize (channels, blockSize);
    captured.setSize (channels, blockSize);

    // Each channel has a fixed seed offset by its index, so every run repeats the same noise while
    // the channels differ from one another.
    for (int ch = 0; ch < channels; ++ch)
        noise.emplace_back (0x5eed + ch);

    plugin.setPlayHead (&playHead);
    // Started last, once every member that run() reads has been set up.
    thread = std::thread ([this] { run(); });
}

AudioDriver::~AudioDriver()
{
    // Joins first, so the audio thread is no longer inside processBlock when the play head is
    // taken away.
    stop();
    plugin.setPlayHead (nullptr);
}

void AudioDriver::stop()
{
    // Checked only at the start of each block, so a block already in progress finishes before join
    // returns.
    stopRequested = true;

    // After the first join the thread is no longer joinable, so calling stop() again from the
    // destructor does nothing.
    if (thread.joinable())
        thread.join();
}

void AudioDriver::fillInput (juce::int64 startSample)
{
    // Levels at or below -200 dB give a gain of 0.
    const auto gain = (float) juce::Decibels::decibelsToGain (signal.levelDb, -200.0);

    for (int ch = 0; ch < input.getNumChannels(); ++ch)
    {
        auto* samples = input.getWritePointer (ch);

        for (int i = 0; i < blockSize; ++i)
        {
            switch (signal.kind)
            {
                case Signal::Kind::silence:
                    samples[i] = 0.0f;
                    break;
                case Signal::Kind::sine:
                    // The phase follows the absolute sample index, so the sine runs on across
                    // blocks; with 512-sample blocks, block 1 starts at sample 512.
                    samples[i] = gain * (float) std::sin (2.0 * juce::MathConstants<double>::pi * signal.frequencyHz
                                                          * (double) (startSample + i) / sampleRate);
                    break;
                case Signal::Kind::noise:
                    // Maps nextFloat's [0, 1) onto [-1, 1).
                    samples[i] = gain * (noise[(size_t) ch].nextFloat() * 2.0f - 1.0f);
                    break;
            }
        }
    }
}

void AudioDriver::run()
{
    using Clock = std::chrono::steady_clock;
    // For example, 512 samples at 48 kHz give a period of about 10.67 ms.
    const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (blockSize / sampleRate));
    const auto start = Clock::now();

    // A maxBlocks of 0 or less runs until stop() is called.
    for (juce::int64 n = 0; ! stopRequested && (maxBlocks <= 0 || n < maxBlocks); ++n)
    {
        // Deadlines are counted from a fixed start, so they never drift; after a late block, the
        // following blocks are already due and run without sleeping until they catch up.
        const auto due = start + n * period;
        std::this_thread::sleep_until (due);

        // A block is counted as late only when it starts more than a whole period past its due
        // time.
        if (Clock::now() > due + period)
            ++lateBlocks;

        fillInput (n * blockSize);

        // processBlock overwrites buffer in place, so buffer is refilled from input each block,
        // and input keeps the untouched signal for the comparison below.
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.copyFrom (ch, 0, input, ch, 0, blockSize);

        // The position is read after beginBlock, so blockTime is this block's starting sample.
        playHead.beginBlock();
        const auto blockTime = playHead.getTimeInSamples();
       #if BREVANT_HOST_COUNTS_REALTIME
        {
            // Everything the hosted block does on this thread: JUCE's hosting side, the plug-in's
            // VST3 wrapper and the plug-in's processBlock.
            bmtest::ScopedRealTimeProbe probe;
            plugin.processBlock (buffer, midi);
            const auto counts = probe.counts();
            allocations += (juce::int64) counts.allocations;
            frees += (juce::int64) counts.frees;
            locks += (juce::int64) counts.locks;
            if (counts.locks > 0)
                blocksWithLocks += 1;
            // Only this thread writes the maximum, so the separate load and store cannot race.
            maxLocksPerBlock = juce::jmax (maxLocksPerBlock.load(), (juce::int64) counts.locks);
        }
       #else
        plugin.processBlock (buffer, midi);
       #endif
        playHead.endBlock();
        midi.clear();
        latestTime = blockTime;

        // The default captureBlock of -1 never matches a block number.
        if (n == captureBlock)
        {
            for (int ch = 0; ch < captured.getNumChannels(); ++ch)
                captured.copyFrom (ch, 0, buffer, ch, 0, blockSize);
            // The release store comes after the copy, so a reader that sees a time of 0 or more
            // also sees the copied samples.
            capturedTime.store (blockTime, std::memory_order_release);
        }

        // These are running maxima over every block so far; only this thread writes them.
        float deviation = maxDeviation.load(), peak = outputPeak.load();

        // Only output channels are compared; the buffers hold at least that many channels because
        // of the jmax in the constructor.
        for (int ch = 0; ch < plugin.getTotalNumOutputChannels(); ++ch)
        {
            const auto* out = buffer.getReadPointer (ch);
            const auto* in = input.getReadPointer (ch);

            for (int i = 0; i < blockSize; ++i)
            {
                deviation = juce::jmax (deviation, std::abs (out[i] - in[i]));
                peak = juce::jmax (peak, std::abs (out[i]));
            }
        }

        maxDeviation = deviation;
        outputPeak = peak;
        ++blocks;
    }

    // Reached after either stop() or maxBlocks blocks.
    running = false;
}

juce::var AudioDriver::statistics() const
{
    auto o = juce::DynamicObject::Ptr (new juce::DynamicObject());
    o->setProperty ("running", running.load());
    o->setProperty ("blocks", blocks.load());
    o->setProperty ("lateBlocks", lateBlocks.load());
    o->setProperty ("maxDeviation", (double) maxDeviation.load());
    o->setProperty ("outputPeak", (double) outputPeak.load());
    o->setProperty ("time", latestTime.load());

    // The acquire load pairs with the release store in run(); captured is written only once, so
    // reading it afterwards is consistent.
    if (const auto time = capturedTime.load (std::memory_order_acquire); time >= 0)
    {
        juce::Array<juce::var> channels;
        for (int ch = 0; ch < captured.getNumChannels(); ++ch)
        {
            juce::Array<juce::var> samples;
            for (int i = 0; i < captured.getNumSamples(); ++i)
                samples.add ((double) captured.getSample (ch, i));
            channels.add (samples);
        }

        auto block = juce::DynamicObject::Ptr (new juce::DynamicObject());
        block->setProperty ("block", captureBlock);
        block->setProperty ("time", time);
        block->setProperty ("channels", channels);
        o->setProperty ("captured", juce::var (block.get()));
    }
   #if BREVANT_HOST_COUNTS_REALTIME
    auto counts = juce::DynamicObject::Ptr (new juce::DynamicObject());
    counts->setProperty ("allocations", allocations.load());
    counts->setProperty ("frees", frees.load());
    counts->setProperty ("locks", locks.load());
    counts->setProperty ("blocksWithLocks", blocksWithLocks.load());
    counts->setProperty ("maxLocksPerBlock", maxLocksPerBlock.load());
    o->setProperty ("realTime", juce::var (counts.get()));
   #endif
    return juce::var (o.get());
}

} // namespace vst3host
