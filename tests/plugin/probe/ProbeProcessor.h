#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace probe
{

/**
    A test-only effect: passes its audio through unchanged, accepts the shared bus layouts, keeps a
    small state tree ("PROBE" with a "note" text) and opens a web-page editor. It exists to prove
    the plug-in base in a real host.
*/
class ProbeProcessor : public juce::AudioProcessor
{
public:
    ProbeProcessor();
    ~ProbeProcessor() override;

    const juce::String getName() const override { return "Brevant Probe"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    /** Audio thread: leaves the buffer as it is and notes whether the host's transport plays. */
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    /** Message thread. Takes a "PROBE" tree that passes the state check; anything else leaves the
        state as it was. */
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** This instance's number, counted from 1 per loaded module. */
    const int instanceNumber;

    /** Whether the host's play head said it plays, at the last block (false before any). */
    bool isTransportPlaying() const noexcept { return transportPlaying.load (std::memory_order_relaxed); }

    /** The state: message thread only. */
    juce::ValueTree state { "PROBE" };

private:
    std::atomic<bool> transportPlaying { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProbeProcessor)
};

} // namespace probe
