// Times the meter engine in one run and prints its figures against references measured in the same
// run: process() of 512 stereo frames at 48 kHz against the block's real-time length and against
// libebur128 fed the same blocks (momentary, short-term, integrated, range and true peak), and
// buildFrame() with a full three-hour history and a full integrator against the 33 ms frame period.
// Thread CPU time throughout: every round passes once over a ten-second signal with our block and
// libebur128's block taking turns, and the ratio is the median over the rounds of the two rounds'
// totals (bench/BenchTiming.h). Built by default, never run by the tests.

#include "measure/MeasurementEngine.h"

#include "BenchTiming.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <utility>
#include <random>
#include <string>
#include <vector>

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockFrames = 512;
constexpr double blockSeconds = blockFrames / sampleRate;
constexpr double framePeriod = 1.0 / 30.0;
constexpr std::size_t signalFrames = 10 * 48000;   // ten seconds, looped
constexpr int rounds = 7;   // passes over the looped signal

struct Signal
{
    std::string name;
    std::vector<float> left, right, interleaved;

    void interleave()
    {
        interleaved.resize (2 * left.size());
        for (std::size_t i = 0; i < left.size(); ++i)
        {
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
        }
    }
};

Signal makeNoise()
{
    Signal s { "full-scale noise", std::vector<float> (signalFrames), std::vector<float> (signalFrames), {} };
    std::mt19937 generator (1u);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    for (std::size_t i = 0; i < signalFrames; ++i)
    {
        s.left[i] = uniform (generator);
        s.right[i] = uniform (generator);
    }
    s.interleave();
    return s;
}

Signal makeSilence()
{
    Signal s { "silence", std::vector<float> (signalFrames, 0.0f), std::vector<float> (signalFrames, 0.0f), {} };
    s.interleave();
    return s;
}

Signal makeSine()
{
    Signal s { "0 dBFS 997 Hz sine", std::vector<float> (signalFrames), {}, {} };
    for (std::size_t i = 0; i < signalFrames; ++i)
        s.left[i] = (float) std::sin (2.0 * 3.141592653589793 * 997.0 * (double) i / sampleRate);
    s.right = s.left;
    s.interleave();
    return s;
}

using benchtiming::median;
using benchtiming::threadSeconds;

double mean (const std::vector<double>& values)
{
    return std::accumulate (values.begin(), values.end(), 0.0) / (double) values.size();
}

double percentile (std::vector<double> values, double fraction)
{
    std::sort (values.begin(), values.end());
    return values[std::min (values.size() - 1, (std::size_t) (fraction * (double) values.size()))];
}

/** Per-block CPU times of `ours(start)` and `theirs(start)`, called in turn for every 512-frame block
    of the looped signal, `rounds` passes; also each pass's totals. */
struct BlockTimes
{
    std::vector<double> ours, theirs;             // every block
    std::vector<double> ourRounds, theirRounds;   // totals per pass
};

template <typename Ours, typename Theirs>
BlockTimes timeBlocks (Ours&& ours, Theirs&& theirs)
{
    const std::size_t blocks = signalFrames / blockFrames;
    BlockTimes t;
    t.ours.reserve (rounds * blocks);
    t.theirs.reserve (rounds * blocks);
    for (int round = 0; round < rounds; ++round)
    {
        double ourTotal = 0.0, theirTotal = 0.0;
        for (std::size_t b = 0; b < blocks; ++b)
        {
            const double begin = threadSeconds();
            ours (b * blockFrames);
            const double middle = threadSeconds();
            theirs (b * blockFrames);
            const double end = threadSeconds();
            t.ours.push_back (middle - begin);
            t.theirs.push_back (end - middle);
            ourTotal += middle - begin;
            theirTotal += end - middle;
        }
        t.ourRounds.push_back (ourTotal);
        t.theirRounds.push_back (theirTotal);
    }
    return t;
}

void benchProcess (const Signal& signal)
{
    bm::MeasurementEngine engine;
    engine.prepare (sampleRate, blockFrames, 2);
    const auto ours = [&] (std::size_t start)
    {
        const float* channels[] = { signal.left.data() + start, signal.right.data() + start };
        engine.process (channels, 2, blockFrames, true);
    };

    ebur128_state* reference = ebur128_init (
        2, (unsigned long) sampleRate,
        EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    const auto theirs = [&] (std::size_t start)
    {
        ebur128_add_frames_float (reference, signal.interleaved.data() + 2 * start, blockFrames);
    };

    // One untimed pass each: caches, branch predictors and the first-seconds states settle.
    for (std::size_t start = 0; start + blockFrames <= signalFrames; start += blockFrames)
    {
        ours (start);
        theirs (start);
    }

    const auto t = timeBlocks (ours, theirs);
    ebur128_destroy (&reference);

    const double ourMedian = median (t.ours);
    const double worst = *std::max_element (t.ours.begin(), t.ours.end());
    const double ratio = benchtiming::medianRatio (t.ourRounds, t.theirRounds);
    std::printf ("process, 512 stereo frames, %s (thread CPU time, %d passes of %zu blocks):\n", signal.name.c_str(),
                 rounds, signalFrames / blockFrames);
    std::printf ("  median block %.2f us = %.3f %% of the block's %.2f ms; mean %.2f us\n", ourMedian * 1e6,
                 100.0 * ourMedian / blockSeconds, blockSeconds * 1e3, mean (t.ours) * 1e6);
    std::printf ("  worst block %.2f us = %.2f x the median (99.9th percentile %.2f us)\n", worst * 1e6,
                 worst / ourMedian, percentile (t.ours, 0.999) * 1e6);

    // A shared machine interrupts some blocks, which then find their caches cold. Every pass feeds the
    // same audio, so the least time each block took over the passes is its cost without those
    // interruptions: the quiet machine's figure.
    const std::size_t blocks = signalFrames / blockFrames;
    std::vector<double> quiet (blocks, 1e300);
    for (std::size_t i = 0; i < t.ours.size(); ++i)
        quiet[i % blocks] = std::min (quiet[i % blocks], t.ours[i]);
    const double quietMedian = median (quiet);
    const double quietWorst = *std::max_element (quiet.begin(), quiet.end());
    std::printf ("  each block's least time over the passes: median %.2f us, worst %.2f us = %.2f x the median (target <= 2)\n",
                 quietMedian * 1e6, quietWorst * 1e6, quietWorst / quietMedian);
    std::printf ("  libebur128 M+S+I+LRA+TP on the same blocks: median block %.2f us, mean %.2f us\n",
                 median (t.theirs) * 1e6, mean (t.theirs) * 1e6);
    std::printf ("  ratio ours / libebur128, median of the passes' totals: %.3f  (target <= 0.35) %s\n", ratio,
                 ratio <= 0.35 ? "met" : "MISSED");
}

void benchBuildFrame()
{
    // A programme whose level moves every second, so the history and the block list hold varied
    // values (the range's sort and the gate's passes see realistic data).
    constexpr double historySeconds = 10800.0;
    constexpr double timedSeconds = 20.0;
    Signal programme { "programme", std::vector<float> (signalFrames), std::vector<float> (signalFrames), {} };
    {
        std::mt19937 generator (2u);
        std::normal_distribution<float> normal (0.0f, 1.0f);
        for (std::size_t i = 0; i < signalFrames; ++i)
        {
            const auto gain = (float) std::pow (10.0, (-30.0 + (double) ((i / 48000) * 7 % 25)) / 20.0);
            const auto tone = (float) std::sin (2.0 * 3.141592653589793 * 220.0 * (double) i / sampleRate);
            programme.left[i] = std::clamp (gain * (0.5f * normal (generator) + tone), -1.0f, 1.0f);
            programme.right[i] = std::clamp (gain * (0.5f * normal (generator) + 0.8f * tone), -1.0f, 1.0f);
        }
    }

    bm::MeasurementEngine engine;
    engine.prepare (sampleRate, 4096, 2);
    std::size_t position = 0;
    const auto feed = [&] (std::size_t frames, int hostBlock)
    {
        while (frames > 0)
        {
            const auto n = std::min ({ frames, (std::size_t) hostBlock, signalFrames - position });
            const float* channels[] = { programme.left.data() + position, programme.right.data() + position };
            engine.process (channels, 2, (int) n, true);
            frames -= n;
            position = (position + n) % signalFrames;
        }
    };

    std::printf ("\nfilling three hours of history (%.0f s of audio)...\n", historySeconds - timedSeconds);
    const double fillStart = threadSeconds();
    feed ((std::size_t) ((historySeconds - timedSeconds) * sampleRate), 4096);
    const double fillTime = threadSeconds() - fillStart;
    std::printf ("  took %.1f s: process ran at %.0fx real time (CPU time) on this programme\n", fillTime,
                 (historySeconds - timedSeconds) / fillTime);

    // An editor opening now: its first frame recomputes both values and copies and sorts the history.
    bm::MeasurementFrame frame;
    const double firstBegin = threadSeconds();
    engine.buildFrame (frame, framePeriod);
    const double firstFrame = threadSeconds() - firstBegin;

    // The timed frames: 30 per second of audio, the history still growing to its last value, so the
    // range is recomputed every 0.5 s over about 108000 values and the gate every 0.1 s over 36000.
    std::vector<double> times;
    std::vector<float> points (600);
    double span = 0.0, historyTime = 0.0;
    const auto frames = (int) (timedSeconds / framePeriod);
    for (int k = 0; k < frames; ++k)
    {
        feed ((std::size_t) (framePeriod * sampleRate), 512);
        const double begin = threadSeconds();
        engine.buildFrame (frame, framePeriod);
        times.push_back (threadSeconds() - begin);
        const double historyBegin = threadSeconds();
        engine.getHistory (points.data(), 600, span);
        historyTime = std::max (historyTime, threadSeconds() - historyBegin);
    }

    const double medianTime = median (times);
    const double worst = *std::max_element (times.begin(), times.end());
    std::printf ("buildFrame (thread CPU time), history of %.0f s (%d values in the read-out), integrated %.2f LUFS, range %.2f LU:\n",
                 span, (int) points.size(), frame.integrated, frame.loudnessRange);
    std::printf ("  median %.3f ms = %.2f %% of the %.1f ms frame period\n", medianTime * 1e3,
                 100.0 * medianTime / framePeriod, framePeriod * 1e3);
    const double nearWorst = percentile (times, 0.99);
    std::printf ("  99th percentile %.3f ms = %.2f %%; worst %.3f ms = %.2f %% (mean %.3f ms over %d frames)\n",
                 nearWorst * 1e3, 100.0 * nearWorst / framePeriod, worst * 1e3, 100.0 * worst / framePeriod,
                 mean (times) * 1e3, frames);
    std::printf ("  first frame of an editor opened on the full history: %.3f ms = %.2f %% of the frame period\n",
                 firstFrame * 1e3, 100.0 * firstFrame / framePeriod);
    std::printf ("getHistory, 600 points of a full history: worst %.3f ms = %.2f %% of the frame period\n",
                 historyTime * 1e3, 100.0 * historyTime / framePeriod);
}

} // namespace

int main()
{
    for (const auto& signal : { makeNoise(), makeSilence(), makeSine() })
        benchProcess (signal);
    benchBuildFrame();
    return 0;
}
