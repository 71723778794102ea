#pragma once

#include "BrevantCaldenProcessor.h"

#include <cmath>
#include <optional>

namespace caldentest
{

/** A host's play head under the test's control. No position at all stands for a host whose
    getPosition answers nothing. Audio thread while a block runs; allocates nothing. */
class FakePlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! position.has_value())
            return {};
        return *position;
    }

    /** The host plays or stands at a time in seconds. */
    void at (double seconds, bool playing)
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setTimeInSeconds (seconds);
        position = info;
    }

    std::optional<PositionInfo> position;
};

/**
    A processor prepared as a host prepares it, fed 0.1 s blocks of a -20 dBFS 997 Hz sine (one 100 ms
    loudness block each at 48 kHz) with the fake play head installed. Message thread, as the test's.
*/
struct ProcessorRig
{
    explicit ProcessorRig (double rate = 48000.0, const juce::AudioChannelSet& channels = juce::AudioChannelSet::stereo())
        : sampleRate (rate)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (channels);
        layout.outputBuses.add (channels);
        processor.setBusesLayout (layout);
        processor.setPlayHead (&playHead);
        processor.prepareToPlay (rate, blockSamples());
        buffer.setSize (channels.size(), blockSamples());
    }

    ~ProcessorRig() { processor.setPlayHead (nullptr); }

    int blockSamples() const { return (int) std::lround (sampleRate * 0.1); }

    /** One 0.1 s block; the play head as it stands. */
    void block()
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, 0.1f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * (double) (phase + i) / sampleRate));

        phase += buffer.getNumSamples();
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    /** One block with the host at a time (seconds) and playing or not. */
    void blockAt (double seconds, bool playing)
    {
        playHead.at (seconds, playing);
        block();
    }

    /** Blocks while playing, the last of them at endSeconds: 2 s measured, no jump among them. */
    void playUntil (double endSeconds)
    {
        for (int k = 19; k >= 0; --k)
            blockAt (endSeconds - 0.1 * k, true);
    }

    /** Seconds measured since the meter's last reset, from a fresh display frame. */
    double measuredSeconds()
    {
        processor.getEngine().buildFrame (frame, 0.033);
        return frame.measuredSeconds;
    }

    const double sampleRate;
    bcp::BrevantCaldenProcessor processor;
    FakePlayHead playHead;
    juce::AudioBuffer<float> buffer;
    bm::MeasurementFrame frame;
    juce::int64 phase = 0;
};

} // namespace caldentest
