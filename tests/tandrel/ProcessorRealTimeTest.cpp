// The processor's audio thread allocates nothing, frees nothing and takes no lock, while the message
// thread sends transport requests, changes parameters and swaps references under it.

#include "ProcessorTestSupport.h"

#include "support/RealTimeProbe.h"
#include "support/juce/TempFolder.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{

/** A play head safe to script from another thread, which counts transport commands without allocating. */
class CountingPlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setTimeInSeconds (seconds.load());
        return info;
    }

    bool canControlTransport() override { return allows.load(); }
    void transportPlay (bool start) override { ++(start ? starts : stops); }

    std::atomic<double> seconds { 0.0 };
    std::atomic<bool> allows { true };
    std::atomic<int> starts { 0 }, stops { 0 };
};

TEST (TandrelProcessorRealTime, ProcessBlockNeverAllocatesFreesOrLocks)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int blocks = 3000;
    constexpr int rounds = 50;   // changes from the message thread while blocks run, however slow either side

    bmtest::TempFolder folder;
    btp::BrevantTandrelProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    juce::StringArray paths;
    for (const char* name : { "one.wav", "two.wav" })
    {
        const auto file = bttest::writeWav (folder.child (name), rate, 2, 96000, bttest::noiseSample);
        ASSERT_TRUE (bttest::loadAndWait (processor, file).ok);
        paths.add (file.getFullPathName());
    }
    paths.add ({});   // no reference at all
    processor.parameters.getParameter ("levelMatch")->setValueNotifyingHost (1.0f);

    CountingPlayHead head;
    processor.setPlayHead (&head);

    std::atomic<bool> done { false };
    std::atomic<int> round { 0 };
    bmtest::RealTimeCounts counts;
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks || round.load() < rounds; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, bttest::noiseSample (c, b * blockSize + i));
            head.seconds.store (b * blockSize / rate);

            bmtest::ScopedRealTimeProbe probe;
            processor.processBlock (buffer, midi);
            const auto c = probe.counts();
            counts.allocations += c.allocations;
            counts.frees += c.frees;
            counts.locks += c.locks;

            if (b % 16 == 0)
                std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
        done.store (true);
    });

    auto& source = *processor.parameters.getParameter ("source");
    auto& trim = *processor.parameters.getParameter ("trim");
    auto& mode = *processor.parameters.getParameter ("mode");
    while (! done.load())
    {
        const int r = round.load() + 1;
        processor.transportRequest.store (r % 2 == 0 ? 1 : 2);
        head.allows.store (r % 3 != 0);
        source.setValueNotifyingHost ((float) (r % 2));
        trim.setValueNotifyingHost ((float) (r % 7) / 6.0f);
        mode.setValueNotifyingHost ((float) (r % 3) / 2.0f);
        processor.assignReference (paths[r % paths.size()]);
        round.store (r);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    audio.join();
    processor.engine.releaseRetiredReferences();

    EXPECT_GE (round.load(), rounds);
    EXPECT_GT (head.starts.load() + head.stops.load(), 0) << "no transport request reached the host";
    EXPECT_EQ (counts.allocations, 0u);
    EXPECT_EQ (counts.frees, 0u);
    EXPECT_EQ (counts.locks, 0u);
}

// Under automation a VST3 host changes parameters on its audio thread (JUCE's wrapper calls
// setValueNotifyingHost there). Our listener takes no lock and allocates nothing; JUCE's own notification
// locks twice: the parameter's listener lock (AudioProcessorParameter::listenerLock) and the lock of the
// value-tree state's listener list for that parameter (its ParameterAdapter).
TEST (TandrelProcessorRealTime, ParameterChangeTakesOnlyJucesOwnListenerLocks)
{
    btp::BrevantTandrelProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    auto& trim = *processor.parameters.getParameter ("trim");

    bmtest::RealTimeCounts counts;
    {
        bmtest::ScopedRealTimeProbe probe;
        trim.setValueNotifyingHost (0.75f);
        counts = probe.counts();
    }
    EXPECT_EQ (processor.engine.trimDb.load(), 6.0);
    EXPECT_EQ (counts.allocations, 0u);
    EXPECT_EQ (counts.frees, 0u);
    EXPECT_EQ (counts.locks, 2u);
}

} // namespace
