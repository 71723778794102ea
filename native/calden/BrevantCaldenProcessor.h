#pragma once

#include "TransportWatch.h"
#include "measure/MeasurementEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace bcp
{

/**
    The loudness meter's audio processor: passes its audio through unchanged and meters it, resets
    the meter when the host's transport jumps back (TransportWatch), and keeps the page's settings
    (CaldenSettings.h), which travel with the host's project in the plug-in state. No automatable
    parameters; mono or stereo, input equal to output.

    Threads: processBlock on the host's audio thread; the editor's calls on the message thread; the
    host's construction, destruction, saves, restores and prepares on whichever thread it calls from
    (prepareToPlay while no block runs): in Ardour on Linux that is never JUCE's message thread. The
    settings, which both the page and the host's saves and restores touch, sit under a short lock; the
    audio thread and the rest share only atomics: the `active` flag (written here, read by the
    editor), the auto-reset switch and the engine's own.
*/
class BrevantCaldenProcessor : public juce::AudioProcessor
{
public:
    /** Stereo in and out, the default settings already applied to the engine. Allocates the
        engine's buffers. */
    BrevantCaldenProcessor();
    ~BrevantCaldenProcessor() override;

    const juce::String getName() const override { return "Brevant Calden"; }

    /** Prepares the engine for the rate and the input channels (which resets the meter), applies
        the settings and forgets the transport. */
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}

    /** Audio thread. Reads the host's transport, then meters the block; the buffer is left as it
        is. Never allocates, locks or waits; denormals are flushed to zero while it runs. */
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

    /** Any thread: writeState of the settings (CaldenSettings.h) into destData, replacing it. */
    void getStateInformation (juce::MemoryBlock& destData) override;

    /**
        Any thread: restores the settings from a host blob. The blob is checked with bounds
        before JUCE reads it; a null, empty, refused or unreadable blob, or a tree that is not this
        plug-in's ("BrevantCalden", readStateSettings), changes nothing. Otherwise
        the saved "UI" properties replace the settings (also unknown keys and any type; keys missing
        from the blob are removed and then get their defaults back, after the others), they are
        applied, and the restore is counted (getStateRestoreCount) for an open editor to show.
    */
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Mono in and out or stereo in and out. */
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** Any thread (the page's, on the message thread): stores value under key when key is one of the
        accepted settings, as given, then applies the settings (also when nothing changed); any other
        key changes nothing. */
    void setUiProperty (const juce::String& key, const juce::var& value);

    /** Any thread: hands "resolution" to the engine's spectrum mode and "autoReset" to the transport
        reset switch. */
    void applyUiSettings();

    /** Any thread: a copy of the page's settings tree. */
    juce::ValueTree getUiState() const;

    /** Whether the meter accumulates: the host plays, or it gives no position. Any thread. */
    bool isActive() const noexcept { return active.load(); }

    /** How many times the host has restored the state (setStateInformation with a readable blob):
        the editor tells its page the restored settings when this moves. Any thread. */
    std::uint32_t getStateRestoreCount() const noexcept { return stateRestores.load(); }

    /** Whether a transport jump back resets the meter. Any thread. */
    bool isAutoResetOn() const noexcept { return autoReset.load(); }

    /** The meter. Its display side (buildFrame, getHistory) is the message thread's. */
    bm::MeasurementEngine& getEngine() noexcept { return engine; }

private:
    TransportReading readTransport() const noexcept;

    /** With uiLock held: applyUiSettings. */
    void applySettingsHeld();

    bm::MeasurementEngine engine;
    mutable std::mutex uiLock;                // held only while the settings are read or written
    juce::ValueTree uiState;                  // under uiLock
    std::atomic<bool> active { false };       // written by the audio thread, read by the editor
    std::atomic<bool> autoReset { true };     // written by applyUiSettings, read by the audio thread
    std::atomic<std::uint32_t> stateRestores { 0 };   // written by setStateInformation, read by the editor
    TransportWatch transport;                 // audio thread and prepareToPlay
    double sampleRate = 48000.0;              // audio thread and prepareToPlay

    static_assert (std::atomic<bool>::is_always_lock_free);
    static_assert (std::atomic<std::uint32_t>::is_always_lock_free);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrevantCaldenProcessor)
};

} // namespace bcp
