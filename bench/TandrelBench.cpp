// The reference plug-in's engine against its real-time budgets and references, all from one run:
//   1. MonitorEngine::process of 512 and of 64 stereo samples at 48 kHz, B playing, level match on, in
//      the first minute of the mix's loudness and after 58 minutes: median and worst block time over the
//      block's real time (targets: median < 2 %, no block above 10 %);
//   2. the mix's integrated loudness after an hour and after a day: reading it, and the 100 ms block
//      that publishes it, against the block's length;
//   3. both frame builds of an editor tick against the 33 ms tick (target < 10 %);
//   4. bt::analyseReference of five minutes of 48 kHz stereo against libebur128 computing integrated
//      loudness and true peak of the same buffer (target <= 1.0).

#include "tandrel/MonitorEngine.h"
#include "tandrel/ReferenceAnalysis.h"

#include "measure/GatedLoudnessIntegrator.h"
#include "measure/ScopedFlushDenormals.h"

#include "MusicLikeMaterial.h"

#include <ebur128.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
// Feeds generated music-like stereo material through the monitor engine, the loudness integrator
// and the reference analysis, timing each call with the monotonic wall clock, the calling thread's
// CPU clock, or both. HostLoop copies the looped material into two fixed buffers block by block,
// calls the engine with denormals flushed and advances its transport time, collecting per-block
// times in BlockTimes. printBlockTimes then sorts each series and reports percentiles as a share
// of the block's real time. main generates one minute of material and an analysed four-minute
// reference once and hands them to the benches, which run in sequence on one thread.
constexpr double rate = 48000.0;

// steady_clock is monotonic, so a change of the system clock during a run cannot distort wall
// times.
double secondsSince (Clock::time_point start) { return std::chrono::duration<double> (Clock::now() - start).count(); }

// Counts only the CPU time of the calling thread, so time the thread spends descheduled is left
// out, unlike secondsSince.
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

/** Wall and CPU time of each timed block, in seconds. */
struct BlockTimes
{
    std::vector<double> wall, cpu;
    // Each entry is a copy of the matching cpu entry, so this is a subset of cpu rather than a
    // separate measurement.
    std::vector<double> appendingCpu;   // CPU times of the blocks in which a 400 ms loudness block completed
};

/** A stereo reference of the material, analysed as the loader would. */
std::shared_ptr<bt::ReferenceBuffer> makeReference (const std::vector<std::vector<float>>& material)
{
    // Assigning the vectors copies the material, and the analysis reads those copies, so its
    // pointers stay valid for as long as the buffer lives.
    auto reference = std::make_shared<bt::ReferenceBuffer>();
    reference->sampleRate = rate;
    reference->left = material[0];
    reference->right = material[1];
    reference->analysis = bt::analyseReference ({ reference->left.data(), reference->right.data() },
                                                reference->left.size(), rate);
    return reference;
}

/** Feeds the engine the looped material as the host's audio thread would, timing each block. */
class HostLoop
{
public:
    // The engine and the material are held by reference and must outlive the loop; left and right
    // are sized once, so run allocates nothing per block.
    HostLoop (bt::MonitorEngine& engine, const std::vector<std::vector<float>>& material, int blockSize)
        : engine (engine), material (material), blockSize (blockSize), left ((size_t) blockSize), right ((size_t) blockSize)
    {
    }

    /** Runs `blocks` blocks; returns each block's times when `timed`. */
    BlockTimes run (long blocks, bool timed)
    {
        BlockTimes times;
        // Untimed runs reserve nothing; the vectors then stay empty because no times are pushed.
        times.wall.reserve (timed ? (size_t) blocks : 0);
        times.cpu.reserve (timed ? (size_t) blocks : 0);
        float* channels[] = { left.data(), right.data() };
        const std::size_t length = material[0].size();
        for (long b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                left[(size_t) i] = material[0][position];
                right[(size_t) i] = material[1][position];
                // Wraps at the end of the material, so any block count works. position persists
                // across calls, so each run continues where the previous one stopped.
                position = position + 1 == length ? 0 : position + 1;
            }
            // The clocks are read only around process, so copying the material into the block
            // buffers is not timed.
            const double cpuStart = timed ? threadCpuSeconds() : 0.0;
            const auto start = Clock::now();
            {
                // The scope limits the flush setting to the process call alone.
                const bm::ScopedFlushDenormals noDenormals;   // as processBlock runs it
                engine.process (channels, 2, blockSize, transport);
            }
            if (timed)
            {
                times.wall.push_back (secondsSince (start));
                times.cpu.push_back (threadCpuSeconds() - cpuStart);
                // samplesFed has not yet been advanced here, so this tests the block just
                // processed.
                if (completesLoudnessBlock())
                    times.appendingCpu.push_back (times.cpu.back());
            }
            samplesFed += (std::uint64_t) blockSize;
            transport.timeSeconds += blockSize / rate;
        }
        return times;
    }

private:
    /** Whether the next block completes a 400 ms loudness block (one every 100 ms once 400 ms are in). */
    bool completesLoudnessBlock() const
    {
        // At 48 kHz, 19200 samples are 400 ms and 4800 are 100 ms. For 512-sample blocks with
        // samplesFed 18944: before is -256 and after is 256, so this returns true. With samplesFed
        // 23552: before is 4352 and after is 4864, and 4864/4800 = 1 > 4352/4800 = 0, so it also
        // returns true.
        constexpr std::int64_t window = 19200, hop = 4800;
        const auto before = (std::int64_t) samplesFed - window, after = before + blockSize;
        // The separate before < 0 case is needed because integer division rounds toward zero, so
        // -256/4800 and 256/4800 would both give 0.
        return after >= 0 && (before < 0 || after / hop > before / hop);
    }

    bt::MonitorEngine& engine;
    const std::vector<std::vector<float>>& material;
    int blockSize;
    std::vector<float> left, right;
    std::size_t position = 0;
    std::uint64_t samplesFed = 0;
    bt::HostTransport transport { true, 0.0 };
};

// Taken by value, so the sorting below leaves the caller's vectors as they were.
void printBlockTimes (const char* label, BlockTimes times, int blockSize)
{
    const double realTime = blockSize / rate;
    std::printf ("  %s (%zu blocks)\n", label, times.wall.size());
    for (auto* series : { &times.wall, &times.cpu })
    {
        auto& t = *series;
        std::sort (t.begin(), t.end());
        // upper_bound finds the first time strictly greater than 10 % of the block's real time, so
        // this counts only blocks above that limit.
        const auto over10 = t.end() - std::upper_bound (t.begin(), t.end(), 0.1 * realTime);
        // On the sorted series, index size/2 is the median and size*999/1000 is the 99.9th
        // percentile. For 1000 blocks that index is 999, the worst block.
        std::printf ("    %-4s median %6.3f %%  99.9th %6.3f %%  worst %7.3f %%  blocks above 10 %%: %ld\n",
                     series == &times.wall ? "wall" : "cpu", 100.0 * t[t.size() / 2] / realTime,
                     100.0 * t[t.size() * 999 / 1000] / realTime, 100.0 * t.back() / realTime, (long) over10);
    }
    auto& a = times.appendingCpu;
    std::sort (a.begin(), a.end());
    if (! a.empty())
        std::printf ("    cpu of the %zu blocks that complete a loudness block: median %6.3f %%  99th %6.3f %%\n", a.size(),
                     100.0 * a[a.size() / 2] / realTime, 100.0 * a[a.size() * 99 / 100] / realTime);
}

void benchProcess (const std::shared_ptr<bt::ReferenceBuffer>& reference, const std::vector<std::vector<float>>& material)
{
    std::printf ("process, stereo at 48 kHz, B playing, level match on: block time / block real time\n");
    for (int blockSize : { 512, 64 })
    {
        bt::MonitorEngine engine;
        engine.prepare (rate, blockSize, 2);
        engine.levelMatch.store (true);
        engine.source.store (1);
        engine.setReference (reference);
        HostLoop host (engine, material, blockSize);

        // 60 s at 48 kHz is 2880000 samples: 5625 blocks of 512 or 45000 blocks of 64.
        const long blocksPerMinute = (long) (60.0 * rate) / blockSize;
        char label[96];
        std::snprintf (label, sizeof label, "%d samples, first minute of loudness", blockSize);
        printBlockTimes (label, host.run (blocksPerMinute, true), blockSize);

        // Measure 58 minutes 20 s, then time the blocks that take it to an hour.
        const auto fillStart = Clock::now();
        // 3500 s is 58:20. The minute already fed is subtracted, so this untimed fill covers 3440
        // s (322500 blocks of 512).
        host.run ((long) (3500.0 * rate) / blockSize - blocksPerMinute, false);
        const double fillSeconds = secondsSince (fillStart);
        std::snprintf (label, sizeof label, "%d samples, loudness of 58:20 -> 60:00", blockSize);
        // 100 s plus ten blocks takes the loudness from 58:20 to just past the hour.
        printBlockTimes (label, host.run ((long) (100.0 * rate) / blockSize + 10, true), blockSize);
        // Scales the 3440 s fill up to an hour; the second figure is the fill's speed relative to
        // real time.
        std::printf ("  (an hour of audio in %d-sample blocks took %.1f s: %.0fx real time)\n", blockSize,
                     fillSeconds * 3600.0 / 3440.0, 3440.0 / fillSeconds);
    }
}

void benchLoudnessReading (const std::vector<std::vector<float>>& material)
{
    // At 4 kHz the blocks and the gates are those of 48 kHz and a day of feeding takes seconds.
    constexpr double lowRate = 4000.0;
    // 400 samples at 4 kHz are 100 ms, one loudness block step.
    constexpr int hop = 400;
    bm::GatedLoudnessIntegrator meter;
    meter.prepare (lowRate, 2);
    // Chunks are capped at 2^20 samples or the material's length, whichever is smaller.
    const int chunk = (int) std::min<std::size_t> (material[0].size(), 1u << 20);
    std::size_t position = 0;
    const auto feed = [&] (int numSamples)
    {
        while (numSamples > 0)
        {
            // n never passes the end of the material, so the channel pointers stay in range;
            // position then wraps by modulo.
            const int n = std::min ({ numSamples, chunk, (int) (material[0].size() - position) });
            const float* channels[] = { material[0].data() + position, material[1].data() + position };
            meter.process (channels, 2, n);
            numSamples -= n;
            position = (position + (std::size_t) n) % material[0].size();
        }
    };

    std::printf ("the mix's integrated loudness (4 kHz stereo feeding; thread CPU time)\n");
    for (const double hours : { 1.0, 24.0 })
    {
        // At one block per 100 ms an hour holds 36000 blocks. Filling stops about 200 blocks short
        // so the 200 timed feeds below land near the target. Because whole chunks are fed, the
        // count can overshoot that point.
        while ((double) meter.getNumBlocks() < hours * 36000.0 - 200.0)
            feed (chunk);

        std::vector<double> blockTimes;
        for (int k = 0; k < 200; ++k)
        {
            const double begin = threadCpuSeconds();
            // Any 400 consecutive samples cross exactly one 100 ms boundary, so each timed feed
            // contains one block completion.
            feed (hop);
            blockTimes.push_back (threadCpuSeconds() - begin);
        }
        std::sort (blockTimes.begin(), blockTimes.end());

        constexpr int reads = 200000;
        // volatile forces every read to happen, so the loop cannot be removed.
        volatile double sink = 0;
        const double readBegin = threadCpuSeconds();
        for (int i = 0; i < reads; ++i)
            sink = meter.getIntegratedLoudness();
        // Averaged over 200000 reads because a single read is too short to time on its own.
        const double read = (threadCpuSeconds() - readBegin) / reads;
        (void) sink;

        std::printf ("  after %2.0f h (%llu blocks): reading %.4f us; the 100 ms block that publishes it: median %.2f us, "
                     "worst %.2f us = %.4f %% of the block\n",
                     hours, (unsigned long long) meter.getNumBlocks(), read * 1e6, blockTimes[blockTimes.size() / 2] * 1e6,
                     blockTimes.back() * 1e6, 100.0 * blockTimes.back() / 0.1);
    }
}

void benchFrames (const std::shared_ptr<bt::ReferenceBuffer>& reference, const std::vector<std::vector<float>>& material)
{
    bt::MonitorEngine engine;
    engine.prepare (rate, 512, 2);
    engine.setReference (reference);
    HostLoop host (engine, material, 512);
    // 200 untimed blocks, about 2.1 s of audio, come before the timed ticks.
    host.run (200, false);

    bt::AnalyserFrame a, b;
    constexpr int ticks = 300;
    double best = 1e300, total = 0.0;
    for (int t = 0; t < ticks; ++t)
    {
        // Three 512-sample blocks are 32 ms, about one 33 ms tick of audio between frame builds.
        host.run (3, false);
        const auto start = Clock::now();
        // Both analysers' frames are built back to back and timed together as one tick.
        engine.computeFrame (engine.analyserA, engine.frameBusyA, a);
        engine.computeFrame (engine.analyserB, engine.frameBusyB, b);
        const double s = secondsSince (start);
        best = std::min (best, s);
        total += s;
    }
    // 0.033 is the tick in seconds. The mean uses the total over all ticks; the best is the
    // fastest single tick.
    std::printf ("both frame builds of a tick / 33 ms tick: mean %.3f %%, best %.3f %% (target < 10 %%)\n",
                 100.0 * total / ticks / 0.033, 100.0 * best / 0.033);
}

double libebur128LoudnessAndTruePeak (const std::vector<float>& interleaved)
{
    ebur128_state* state = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    if (state == nullptr)
        throw std::runtime_error ("libebur128 refused the arguments");
    const std::size_t frames = interleaved.size() / 2;
    // One-second chunks of 48000 frames; the last chunk holds whatever remains.
    const auto chunk = (std::size_t) rate;
    for (std::size_t first = 0; first < frames; first += chunk)
        ebur128_add_frames_float (state, interleaved.data() + 2 * first, std::min (chunk, frames - first));
    double integrated = 0, truePeak = 0, value = 0;
    ebur128_loudness_global (state, &integrated);
    for (unsigned c = 0; c < 2; ++c)
    {
        ebur128_true_peak (state, c, &value);
        // Keeps the larger of the two channels' true peaks.
        truePeak = std::max (truePeak, value);
    }
    ebur128_destroy (&state);
    // The sum exists only so the results are used and the work is not removed.
    return integrated + truePeak;
}

void benchReferenceAnalysis()
{
    const auto material = sortest::musicLikeMaterial (rate, 300.0, 2025);
    std::vector<float> interleaved (2 * material[0].size());
    // Interleaving happens once, before any timing, so only libebur128's own work is timed.
    for (std::size_t i = 0; i < material[0].size(); ++i)
    {
        interleaved[2 * i] = material[0][i];
        interleaved[2 * i + 1] = material[1][i];
    }

    double ours = 1e300, reference = 1e300;
    volatile double sink = 0;
    // Each round times ours and then libebur128. Keeping each minimum discards rounds slowed by
    // interruptions.
    for (int round = 0; round < 3; ++round)
    {
        auto start = Clock::now();
        sink = bt::analyseReference ({ material[0].data(), material[1].data() }, material[0].size(), rate).lufs;
        ours = std::min (ours, secondsSince (start));
        start = Clock::now();
        sink = libebur128LoudnessAndTruePeak (interleaved);
        reference = std::min (reference, secondsSince (start));
    }
    (void) sink;
    std::printf ("reference analysis of 300 s of 48 kHz stereo (best of 3)\n");
    std::printf ("  bt::analyseReference               %8.1f ms\n", ours * 1e3);
    std::printf ("  libebur128 integrated + true peak  %8.1f ms\n", reference * 1e3);
    // Below 1.0 means analyseReference was faster than libebur128.
    std::printf ("  ratio                              %8.3f  (target <= 1.0)\n", ours / reference);
}

} // namespace

int main()
{
    // Fixed seeds make every run time the same audio. The reference uses a different seed and
    // length from the monitored material.
    const auto material = sortest::musicLikeMaterial (rate, 60.0, 77);
    const auto reference = makeReference (sortest::musicLikeMaterial (rate, 240.0, 78));

    benchProcess (reference, material);
    benchLoudnessReading (material);
    benchFrames (reference, material);
    benchReferenceAnalysis();
    return 0;
}
