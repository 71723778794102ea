// The audio thread's calls of the monitor engine allocate nothing, free nothing and take no lock, in
// every situation that could tempt them to: the first block, a full hour of loudness blocks, resets,
// level match, and references replaced and dropped by the message thread while blocks run.

#include "EngineFeed.h"
#include "support/RealTimeProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

namespace
{

// The probe sees what it should: heap calls from C and C++, and the locks behind the standard library's
// atomic shared pointers, which is why the engine does not use them.
TEST (RealTimeProbe, CountsAllocationsFreesAndLocks)
{
    auto shared = std::make_shared<int> (1);
    bmtest::ScopedRealTimeProbe probe;
    {
        auto owned = std::make_unique<std::vector<int>> (100);
        void* volatile p = std::malloc (16);   // volatile: the pair must not be optimised away
        std::free (p);
        std::mutex m;
        m.lock();
        m.unlock();
        auto copy = std::atomic_load (&shared);
    }
    const auto counts = probe.counts();
    EXPECT_GE (counts.allocations, 3u);
    EXPECT_GE (counts.frees, 3u);
    EXPECT_GE (counts.locks, 2u);
}

/** References whose deleter notes whether it ran on the audio thread. */
struct Deletions
{
    std::atomic<std::thread::id> audioThread {};
    std::atomic<int> onAudioThread { 0 };
    std::atomic<int> total { 0 };

    std::shared_ptr<bt::ReferenceBuffer> make (double rate, double lufs, float value)
    {
        auto* buffer = new bt::ReferenceBuffer();
        buffer->sampleRate = rate;
        buffer->left.assign ((std::size_t) (rate * 30), value);
        buffer->right = buffer->left;
        buffer->analysis.lufs = lufs;
        return std::shared_ptr<bt::ReferenceBuffer> (buffer, [this] (bt::ReferenceBuffer* b)
        {
            onAudioThread += std::this_thread::get_id() == audioThread.load() ? 1 : 0;
            ++total;
            delete b;
        });
    }
};

TEST (MonitorRealTime, ProcessNeverAllocatesFreesOrLocks)
{
    // 8 kHz keeps an hour of loudness blocks quick to feed; the engine's work per block is the same.
    constexpr double rate = 8000.0;
    constexpr int maxBlock = 256;
    bt::MonitorEngine engine;
    engine.prepare (rate, maxBlock, 2);
    engine.levelMatch.store (true);
    engine.source.store (1);
    Deletions deletions;
    engine.setReference (deletions.make (rate, -18.0, 0.1f));

    std::atomic<bool> audioDone { false };
    bmtest::RealTimeCounts counts;
    double lufsA = 0.0;

    std::thread audio ([&]
    {
        deletions.audioThread.store (std::this_thread::get_id());
        std::mt19937 random (3u);
        std::vector<float> left (2 * maxBlock), right (2 * maxBlock);
        float* channels[] = { left.data(), right.data() };
        bt::HostTransport transport { true, 0.0 };
        std::uniform_real_distribution<float> noise (-0.5f, 0.5f);

        bmtest::ScopedRealTimeProbe probe;
        // 3700 s of audio: more than an hour of loudness blocks, each worked into the published value.
        const auto total = (long) (3700 * rate);
        for (long done = 0; done < total;)
        {
            const int n = std::uniform_int_distribution<int> (1, 2 * maxBlock) (random);   // some oversized
            for (int i = 0; i < n; ++i)
            {
                left[(size_t) i] = noise (random);
                right[(size_t) i] = noise (random);
            }
            engine.process (channels, 2, n, transport);
            transport.timeSeconds += n / rate;
            done += n;
        }
        counts = probe.counts();
        lufsA = engine.getIntegratedLoudnessA();

        // Resets on request and by a jump back, then a short run.
        {
            bmtest::ScopedRealTimeProbe resets;
            engine.resetRequested.store (true);
            engine.process (channels, 2, maxBlock, transport);
            transport.timeSeconds -= 5.0;
            for (int k = 0; k < 100; ++k)
            {
                engine.process (channels, 2, maxBlock, transport);
                transport.timeSeconds += maxBlock / rate;
            }
            // The host stops: B is silent, and the audio side holds no reference across blocks.
            engine.process (channels, 2, maxBlock, { false, transport.timeSeconds });
            const auto c = resets.counts();
            counts.allocations += c.allocations;
            counts.frees += c.frees;
            counts.locks += c.locks;
        }
        audioDone.store (true);
    });

    // The message thread swaps references (some with a seek, as a finished load makes), seeks and drops
    // its own handles at once, while blocks run and fade between what B plays.
    int swaps = 0;
    while (! audioDone.load())
    {
        engine.setReference (deletions.make (rate, -14.0 - swaps % 5, 0.1f * (float) (swaps % 3)),
                             swaps % 2 == 0 ? std::optional<double> (0.0) : std::nullopt);
        ++swaps;
        if (swaps % 7 == 0)
            engine.setReference (nullptr);
        if (swaps % 3 == 0)
            engine.seek (0.01 * swaps);
        engine.getGains();
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    audio.join();

    EXPECT_EQ (counts.allocations, 0u);
    EXPECT_EQ (counts.frees, 0u);
    EXPECT_EQ (counts.locks, 0u);
    EXPECT_GT (swaps, 20);
    EXPECT_TRUE (std::isfinite (lufsA));

    // Every replaced reference is gone, and none went on the audio thread.
    engine.setReference (nullptr);
    engine.releaseRetiredReferences();
    EXPECT_EQ (deletions.total.load(), swaps + 1);
    EXPECT_EQ (deletions.onAudioThread.load(), 0);
}

// The first block after a prepare, and one after a new prepare, allocate nothing either.
TEST (MonitorRealTime, FirstBlocksAfterPrepare)
{
    bt::MonitorEngine engine;
    std::vector<float> left (1024, 0.25f), right (1024, -0.25f);
    float* channels[] = { left.data(), right.data() };
    for (int round = 0; round < 2; ++round)
    {
        engine.prepare (48000.0, 512, 2);
        bmtest::ScopedRealTimeProbe probe;
        engine.process (channels, 2, 512, { true, 0.0 });
        engine.process (channels, 2, 1024, { true, 512 / 48000.0 });
        const auto c = probe.counts();
        EXPECT_EQ (c.allocations + c.frees + c.locks, 0u) << round;
    }
}

} // namespace
