#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace sortest
{

/** What a test controls of the fake output, and what it heard. Shared with the device's thread. */
struct FakeOutputState
{
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 480; // 10 ms

    std::atomic<bool> hasDevice { true };  ///< false: the type lists no device at all
    std::atomic<bool> failOpen { false };  ///< true: the device refuses to open

    std::atomic<float> peak[2] { 0.0f, 0.0f }; ///< largest |sample| per output since reset()
    std::atomic<bool> sawNonFinite { false };   ///< a NaN or infinity reached the output
    std::atomic<int> blocks { 0 };              ///< callbacks made

    void reset()
    {
        peak[0] = peak[1] = 0.0f;
        sawNonFinite = false;
    }
};

/** A two-output device that pulls audio from its callback on its own thread in real time, as a
    sound card would, so the component's transport runs without hardware. Stopping asks the thread
    and joins it, however long a loaded machine takes to run it. start, stop and close on the
    message thread. */
class FakeOutputDevice final : public juce::AudioIODevice
{
public:
    explicit FakeOutputDevice (std::shared_ptr<FakeOutputState> s)
        : juce::AudioIODevice ("Test output", "Test"), state (std::move (s))
    {
    }

    ~FakeOutputDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override   { return { "Left", "Right" }; }
    juce::StringArray getInputChannelNames() override    { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { FakeOutputState::sampleRate }; }
    juce::Array<int> getAvailableBufferSizes() override  { return { FakeOutputState::blockSize }; }
    int getDefaultBufferSize() override                  { return FakeOutputState::blockSize; }

    juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override
    {
        if (state->failOpen)
            return "The test output refuses to open.";

        opened = true;
        return {};
    }

    void close() override
    {
        stop();
        opened = false;
    }

    bool isOpen() override { return opened; }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        if (newCallback == nullptr || thread.joinable())
            return;

        newCallback->audioDeviceAboutToStart (this);
        callback = newCallback;
        stopRequested = false;
        thread = std::thread ([this] { run(); });
    }

    void stop() override
    {
        if (thread.joinable())
        {
            {
                const std::lock_guard lock (wakeMutex);
                stopRequested = true;
            }
            wake.notify_all();
            thread.join();
        }

        if (auto* old = std::exchange (callback, nullptr))
            old->audioDeviceStopped();
    }

    bool isPlaying() override                    { return thread.joinable(); }
    juce::String getLastError() override         { return {}; }
    int getCurrentBufferSizeSamples() override   { return FakeOutputState::blockSize; }
    double getCurrentSampleRate() override       { return FakeOutputState::sampleRate; }
    int getCurrentBitDepth() override            { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return 3; }
    juce::BigInteger getActiveInputChannels() const override  { return 0; }
    int getOutputLatencyInSamples() override     { return 0; }
    int getInputLatencyInSamples() override      { return 0; }

private:
    void run()
    {
        using Clock = std::chrono::steady_clock;
        juce::AudioBuffer<float> out (2, FakeOutputState::blockSize);
        const auto period = std::chrono::duration_cast<Clock::duration> (
            std::chrono::duration<double> (FakeOutputState::blockSize / FakeOutputState::sampleRate));
        auto next = Clock::now();

        for (;;)
        {
            callback->audioDeviceIOCallbackWithContext (nullptr, 0, out.getArrayOfWritePointers(), 2,
                                                        FakeOutputState::blockSize, {});
            listen (out);
            ++state->blocks;

            // Paced like a sound card; a late block is followed at once by the next, as a card's
            // buffer would drain.
            next += period;
            std::unique_lock lock (wakeMutex);
            if (wake.wait_until (lock, next, [this] { return stopRequested; }))
                return;
        }
    }

    void listen (const juce::AudioBuffer<float>& out)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            float largest = state->peak[ch];

            for (int i = 0; i < out.getNumSamples(); ++i)
            {
                const auto x = out.getSample (ch, i);
                if (! std::isfinite (x))
                    state->sawNonFinite = true;
                else
                    largest = std::max (largest, std::abs (x));
            }

            state->peak[ch] = largest;
        }
    }

    std::shared_ptr<FakeOutputState> state;
    juce::AudioIODeviceCallback* callback = nullptr;   // set before the thread starts, cleared after it ended
    bool opened = false;
    std::mutex wakeMutex;
    std::condition_variable wake;
    bool stopRequested = false;                         // guarded by wakeMutex
    std::thread thread;
};

/** The only device type the component sees in tests: one "Test output", or none. */
class FakeOutputType final : public juce::AudioIODeviceType
{
public:
    explicit FakeOutputType (std::shared_ptr<FakeOutputState> s)
        : juce::AudioIODeviceType ("Test"), state (std::move (s)) {}

    void scanForDevices() override {}

    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        if (wantInputNames || ! state->hasDevice)
            return {};

        return { "Test output" };
    }

    int getDefaultDeviceIndex (bool) const override             { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* d, bool asInput) const override { return d != nullptr && ! asInput ? 0 : -1; }
    bool hasSeparateInputsAndOutputs() const override           { return true; }

    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String&) override
    {
        if (! state->hasDevice || outputName != "Test output")
            return nullptr;

        return new FakeOutputDevice (state);
    }

private:
    std::shared_ptr<FakeOutputState> state;
};

} // namespace sortest
