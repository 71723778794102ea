// Everything at once, for ThreadSanitizer: an audio thread running the engine faster than real time
// in random blocks with host jumps, stops and prepares between runs; a message thread building both
// frames, reading gains, position and loudness, seeking and swapping three references; a host thread
// changing the parameters. The threads move in step by counts (so many audio blocks per message tick,
// one parameter change per tick), never by the clock: a loaded machine makes the run slower, not
// shorter, and every count the checks rely on is reached however slow it is.

#include "EngineFeed.h"

#include "MusicLikeMaterial.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

namespace
{

// The message thread's ticks; a reference swap (with a seek) every swapEvery ticks.
constexpr long numTicks = 600;
constexpr long swapEvery = 5;
// Audio blocks the audio thread may run ahead of the message thread, per tick.
constexpr long blocksPerTick = 16;
// The audio thread must have prepared the engine again this often before the run ends.
constexpr long minPrepares = 3;
// Only a ceiling for a thread that hangs: no check depends on how long anything takes.
constexpr auto hangCeiling = std::chrono::seconds (60);

/** Waits until done() holds; false when the hang ceiling passes first. */
template <typename Done>
bool waitUntil (Done&& done)
{
    const auto giveUp = std::chrono::steady_clock::now() + hangCeiling;
    while (! done())
    {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::yield();
    }
    return true;
}

struct Deletions
{
    std::atomic<std::thread::id> audioThread {};
    std::atomic<int> onAudioThread { 0 };
    std::atomic<int> total { 0 };
};

bt::ReferenceBuffer analysedReference (double rate, std::uint32_t seed)
{
    auto channels = sortest::musicLikeMaterial (rate, 6.0, seed);
    bt::ReferenceBuffer buffer;
    buffer.name = "reference " + std::to_string (seed) + ".wav";
    buffer.sampleRate = rate;
    buffer.left = std::move (channels[0]);
    buffer.right = std::move (channels[1]);
    buffer.analysis = bt::analyseReference ({ buffer.left.data(), buffer.right.data() }, buffer.left.size(), rate);
    return buffer;
}

/** A fresh copy of `original` whose deleter notes the thread it runs on. */
std::shared_ptr<bt::ReferenceBuffer> copyOf (const bt::ReferenceBuffer& original, Deletions& deletions)
{
    return std::shared_ptr<bt::ReferenceBuffer> (new bt::ReferenceBuffer (original), [&deletions] (bt::ReferenceBuffer* b)
    {
        deletions.onAudioThread += std::this_thread::get_id() == deletions.audioThread.load() ? 1 : 0;
        ++deletions.total;
        delete b;
    });
}

bool frameInRange (const bt::AnalyserFrame& f)
{
    for (float db : f.spectrumDb)
        if (! (db >= -110.0f && db <= 0.0f))
            return false;
    return f.peakL >= 0.0f && f.peakR >= 0.0f && std::isfinite (f.peakL) && std::isfinite (f.peakR)
        && f.width >= 0.0f && f.width <= 100.0f && f.binHz > 0.0;
}

TEST (MonitorConcurrency, AudioMessageAndHostThreadsTogether)
{
    constexpr double rates[] = { 44100.0, 48000.0, 96000.0 };
    Deletions deletions;
    bt::MonitorEngine engine;
    engine.prepare (48000.0, 512, 2);

    // Three tracks; each swap hands the engine a new copy and keeps no handle of its own, so that the
    // engine's release is what frees the buffer it replaces.
    std::vector<bt::ReferenceBuffer> references;
    for (std::uint32_t seed : { 1u, 2u, 3u })
        references.push_back (analysedReference (48000.0, seed));
    int made = 0;

    std::atomic<bool> stop { false };
    std::atomic<long> audioBlocks { 0 }, prepares { 0 }, nonFiniteOutputs { 0 }, ticksDone { 0 };

    std::thread audio ([&]
    {
        deletions.audioThread.store (std::this_thread::get_id());
        std::mt19937 random (1u);
        constexpr int maxChannels = 6, maxBlock = 2048;
        std::vector<std::vector<float>> buffers (maxChannels, std::vector<float> (maxBlock));
        std::vector<float*> channels;
        for (auto& b : buffers)
            channels.push_back (b.data());
        std::uniform_real_distribution<float> noise (-0.7f, 0.7f);
        int numChannels = 2, blockSize = 512;
        double rate = 48000.0;
        bt::HostTransport transport { true, 0.0 };

        while (! stop.load())
        {
            const int runBlocks = std::uniform_int_distribution<int> (50, 800) (random);
            for (int b = 0; b < runBlocks && ! stop.load(); ++b)
            {
                // At most blocksPerTick blocks ahead of the message thread.
                while (audioBlocks.load() >= (ticksDone.load() + 1) * blocksPerTick && ! stop.load())
                    std::this_thread::yield();

                // Up to twice the prepared size: the engine works through longer blocks in pieces.
                const int n = std::uniform_int_distribution<int> (1, std::min (2 * blockSize, maxBlock)) (random);
                for (int c = 0; c < numChannels; ++c)
                    for (int i = 0; i < n; ++i)
                        buffers[(size_t) c][(size_t) i] = noise (random);

                engine.process (channels.data(), numChannels, n, transport);
                for (int c = 0; c < std::min (numChannels, 2); ++c)
                    for (int i = 0; i < n; ++i)
                        nonFiniteOutputs += std::isfinite (buffers[(size_t) c][(size_t) i]) ? 0 : 1;

                const int event = std::uniform_int_distribution<int> (0, 199) (random);
                if (transport.playing)
                    transport.timeSeconds += n / rate;
                if (event == 0)
                    transport.timeSeconds = std::max (0.0, transport.timeSeconds - 3.0);   // loop back
                else if (event == 1)
                    transport.timeSeconds += 4.0;                                          // relocate forward
                else if (event == 2)
                    transport.timeSeconds -= 0.3;                                          // jitter
                else if (event == 3)
                    transport.playing = ! transport.playing;
                ++audioBlocks;
            }

            // Between runs the host sets the plug-in up again, as it does for a new rate or block size.
            rate = rates[std::uniform_int_distribution<int> (0, 2) (random)];
            blockSize = std::uniform_int_distribution<int> (32, 1024) (random);
            numChannels = std::uniform_int_distribution<int> (1, maxChannels) (random);
            engine.prepare (rate, blockSize, numChannels);
            ++prepares;
        }
    });

    std::thread host ([&]
    {
        std::mt19937 random (2u);
        long seenTick = -1;
        while (! stop.load())
        {
            // One change of every parameter per message tick.
            if (ticksDone.load() == seenTick)
            {
                std::this_thread::yield();
                continue;
            }
            seenTick = ticksDone.load();
            engine.source.store (std::uniform_int_distribution<int> (0, 1) (random));
            engine.mode.store (std::uniform_int_distribution<int> (0, 3) (random));
            engine.levelMatch.store (std::bernoulli_distribution (0.7) (random));
            engine.trimDb.store (std::uniform_real_distribution<double> (-12.0, 12.0) (random));
            engine.setSmoothing (std::uniform_real_distribution<double> (0.0, 1.0) (random));
        }
    });

    // This thread is the message thread.
    std::mt19937 random (3u);
    bt::AnalyserFrame frameA, frameB;
    long ticks = 0, framesOfA = 0, badFrames = 0, badGains = 0, badPositions = 0, badLoudness = 0, swaps = 0;
    bool hung = false;
    while (ticks < numTicks || prepares.load() < minPrepares)
    {
        // Each tick sees audio the engine processed since the previous one: the audio thread could
        // not pass ticks * blocksPerTick blocks before the previous tick ended.
        if (! waitUntil ([&] { return audioBlocks.load() > ticks * blocksPerTick; }))
        {
            hung = true;
            break;
        }

        // The audio thread feeds A noise all the time, so A's frame shows it: only a prepare that
        // has just cleared the analyser and not been followed by a block yet leaves it silent.
        if (engine.computeFrame (engine.analyserA, engine.frameBusyA, frameA))
            framesOfA += frameA.peakL > 0.0f ? 1 : 0;
        engine.computeFrame (engine.analyserB, engine.frameBusyB, frameB);
        badFrames += frameInRange (frameA) && frameInRange (frameB) ? 0 : 1;

        const auto gains = engine.getGains();
        badGains += gains.matchA <= 0.0 && gains.matchB <= 0.0 && std::isfinite (gains.b)
                    && (gains.hasTarget || gains.target == 0.0) ? 0 : 1;

        const auto reference = engine.getReference();
        const double position = engine.getReferencePosition();
        badPositions += reference == nullptr ? (position == -1.0 ? 0 : 1)
                                             : (position >= 0.0 && position <= reference->getDurationSeconds() ? 0 : 1);

        const double lufsA = engine.getIntegratedLoudnessA();
        badLoudness += lufsA == -std::numeric_limits<double>::infinity() || (lufsA > -80.0 && lufsA < 10.0) ? 0 : 1;
        (void) engine.isPlaying();
        (void) engine.getHostTime();

        if (ticks % swapEvery == 0)
        {
            engine.seek (std::uniform_real_distribution<double> (-1.0, 7.0) (random));
            const int pick = std::uniform_int_distribution<int> (0, 3) (random);
            engine.setReference (pick < 3 ? copyOf (references[(size_t) pick], deletions) : nullptr);
            made += pick < 3 ? 1 : 0;
            if (std::bernoulli_distribution (0.2) (random))
                engine.resetRequested.store (true);
            ++swaps;
        }
        ++ticks;
        ticksDone.store (ticks);
    }

    stop.store (true);
    audio.join();
    host.join();

    ASSERT_FALSE (hung) << "the audio thread stopped processing after " << audioBlocks.load() << " blocks";
    EXPECT_GE (swaps, numTicks / swapEvery);
    // At most one tick per prepare can catch A's analyser cleared; every other frame shows the noise.
    EXPECT_GE (framesOfA, ticks - prepares.load()) << ticks << " ticks, " << prepares.load() << " prepares";
    EXPECT_EQ (nonFiniteOutputs.load(), 0);
    EXPECT_EQ (badFrames, 0);
    EXPECT_EQ (badGains, 0);
    EXPECT_EQ (badPositions, 0);
    EXPECT_EQ (badLoudness, 0);

    engine.setReference (nullptr);
    EXPECT_EQ (deletions.total.load(), made);
    EXPECT_EQ (deletions.onAudioThread.load(), 0);
}

} // namespace
