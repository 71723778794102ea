// The meter engine over a day-long programme, in one run: the cost of a display frame after one hour
// and after 24 hours against the 33 ms frame period and against what recomputing the integrated
// loudness and the range over every block and short-term value would cost at that length; the audio
// thread's cost of a 100 ms block (where both figures are now kept) at both lengths against the block's
// length; the memory the figures take; and both figures against libebur128 over the same samples.
// 4 kHz mono keeps a day of feeding to seconds (blocks, gates and frames are the same at any rate).
// Thread CPU time throughout (bench/BenchTiming.h). Built by default, never run by the tests.

#include "measure/GatedLoudnessIntegrator.h"
#include "measure/IntegratedLoudnessHistogram.h"
#include "measure/LoudnessGating.h"
#include "measure/LoudnessRangeHistogram.h"
#include "measure/MeasurementEngine.h"

#include "BenchTiming.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{

using benchtiming::median;
using benchtiming::threadSeconds;

constexpr double rate = 4000.0;
constexpr int hop = 400;                 // 100 ms
constexpr double framePeriod = 1.0 / 30.0;
constexpr int framesTimed = 300;

double highPassOffsetLu()
{
    // libebur128 keeps the K-weighting high-pass numerator at (1, -2, 1); ours divides it by a0.
    const double k = std::tan (3.141592653589793 * 38.13547087602444 / rate);
    return 20.0 * std::log10 (1.0 + k / 0.5003270373238773 + k * k);
}

/** Broadcast-like noise: a level held for 2 to 40 s, drawn from 30 dB, with pauses. */
class Programme
{
public:
    void fill (float* out, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            if (remaining-- <= 0)
            {
                remaining = (long) (rate * (2.0 + 38.0 * uniform()));
                gain = uniform() < 0.08 ? 0.0 : std::pow (10.0, (-35.0 + 30.0 * uniform()) / 20.0);
            }
            out[i] = (float) (gain * (2.0 * uniform() - 1.0));
        }
    }

private:
    double uniform()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (double) (state >> 11) * (1.0 / 9007199254740992.0);
    }

    std::uint64_t state = 42u;
    long remaining = 0;
    double gain = 0.0;
};

struct Oracle
{
    Oracle() : state (ebur128_init (1, (unsigned long) rate, EBUR128_MODE_I | EBUR128_MODE_S)) {}
    ~Oracle() { ebur128_destroy (&state); }
    ebur128_state* state;
};

struct FrameCosts
{
    double frameMedian = 0.0, frameWorst = 0.0;
    double blockMedian = 0.0, block99 = 0.0, blockWorst = 0.0;
    double oldIntegrated = 0.0, oldRange = 0.0;
};

void report (const char* length, const FrameCosts& c, const FrameCosts& atOneHour)
{
    std::printf ("after %s:\n", length);
    std::printf ("  buildFrame: median %.3f ms = %.2f %% of the 33.3 ms frame period; worst %.3f ms = %.2f %%\n",
                 c.frameMedian * 1e3, 100.0 * c.frameMedian / framePeriod, c.frameWorst * 1e3, 100.0 * c.frameWorst / framePeriod);
    std::printf ("              median against the median after one hour: %.3f\n", c.frameMedian / atOneHour.frameMedian);
    std::printf ("  audio thread, one 100 ms block (process of %d samples, 5100 blocks): median %.2f us, 99th percentile %.2f us, "
                 "worst %.2f us = %.4f %% of the block\n",
                 hop, c.blockMedian * 1e6, c.block99 * 1e6, c.blockWorst * 1e6, 100.0 * c.blockWorst / 0.1);
    std::printf ("              median, 99th percentile against those after one hour: %.3f, %.3f\n",
                 c.blockMedian / atOneHour.blockMedian, c.block99 / atOneHour.block99);
    std::printf ("  recomputing over every value instead (the frame side's old way, for comparison):\n");
    std::printf ("    integrated over all blocks %.3f ms = %.1f %% of the frame period; range over all values %.3f ms = %.1f %%\n",
                 c.oldIntegrated * 1e3, 100.0 * c.oldIntegrated / framePeriod, c.oldRange * 1e3, 100.0 * c.oldRange / framePeriod);
}

} // namespace

int main()
{
    const double offset = highPassOffsetLu();
    std::printf ("memory the two figures take, whatever the programme's length:\n");
    std::printf ("  integrated: %zu bins of 40 bytes = %.2f MB, plus the first day of blocks kept one by one: "
                 "%.1f KB per hour, %.2f MB for 24 hours\n",
                 bm::IntegratedLoudnessHistogram::Bins::numBins,
                 40.0 * (double) bm::IntegratedLoudnessHistogram::Bins::numBins / 1e6, 8.0 * 36000 / 1e3,
                 8.0 * (double) bm::IntegratedLoudnessHistogram::keptBlocks / 1e6);
    std::printf ("  range: %zu bins of 16 bytes = %.2f MB, nothing per hour\n", bm::LoudnessRangeHistogram::Bins::numBins,
                 16.0 * (double) bm::LoudnessRangeHistogram::Bins::numBins / 1e6);

    auto engine = std::make_unique<bm::MeasurementEngine>();
    engine->prepare (rate, 512, 1);
    Oracle oracle;
    Programme programme;
    std::vector<float> samples (hop);
    const float* channels[] = { samples.data() };
    std::vector<double> blockPowers;      // libebur128's 400 ms blocks, for the old recomputation
    std::vector<float> shortTerm;         // libebur128's short-term values every 100 ms, as the engine keeps them
    blockPowers.reserve (24 * 36000);
    shortTerm.reserve (24 * 36000);
    long hops = 0;
    bm::MeasurementFrame frame;

    const auto feedHop = [&] (bool timed, std::vector<double>* blockTimes)
    {
        programme.fill (samples.data(), hop);
        const double begin = threadSeconds();
        engine->process (channels, 1, hop, true);
        if (timed)
            blockTimes->push_back (threadSeconds() - begin);
        ebur128_add_frames_float (oracle.state, samples.data(), hop);
        ++hops;
        double m = 0.0, s = 0.0;
        if (hops >= 4 && ebur128_loudness_momentary (oracle.state, &m) == EBUR128_SUCCESS)
            blockPowers.push_back (std::pow (10.0, (m - offset + 0.691) / 10.0));
        if (hops >= 30 && ebur128_loudness_shortterm (oracle.state, &s) == EBUR128_SUCCESS)
            shortTerm.push_back (std::max ((float) (s - offset), -120.0f));
    };

    const auto measureAt = [&] (double hours)
    {
        // The last 5000 hops are timed; the timed frames feed the last hundred.
        const long target = (long) (hours * 36000.0) - framesTimed / 3;
        std::vector<double> frameTimes, blockTimes;
        while (hops < target)
            feedHop (hops >= target - 5000, &blockTimes);

        FrameCosts c;
        for (int k = 0; k < framesTimed; ++k)
        {
            // About a frame period of audio between frames, in whole hops.
            if (k % 3 == 0)
                feedHop (true, &blockTimes);
            const double begin = threadSeconds();
            engine->buildFrame (frame, framePeriod);
            frameTimes.push_back (threadSeconds() - begin);
        }
        c.frameMedian = median (frameTimes);
        c.frameWorst = *std::max_element (frameTimes.begin(), frameTimes.end());
        c.blockMedian = median (blockTimes);
        c.blockWorst = *std::max_element (blockTimes.begin(), blockTimes.end());
        std::sort (blockTimes.begin(), blockTimes.end());
        c.block99 = blockTimes[blockTimes.size() * 99 / 100];

        volatile double sink = 0.0;
        double begin = threadSeconds();
        sink = bm::computeIntegratedLoudness (blockPowers);
        c.oldIntegrated = threadSeconds() - begin;
        begin = threadSeconds();
        sink = bm::computeLoudnessRange (shortTerm.data(), shortTerm.size());
        c.oldRange = threadSeconds() - begin;
        (void) sink;

        double reference = 0.0;
        ebur128_loudness_global (oracle.state, &reference);
        std::printf ("\n%.0f h of programme (%ld hops): integrated %.6f LUFS, libebur128 %.6f LUFS (less its %.4f LU filter gain): "
                     "difference %.2e LU\n",
                     (double) hops / 36000.0, hops, frame.integrated, reference - offset, offset,
                     frame.integrated - (reference - offset));
        const double range = bm::computeLoudnessRange (shortTerm.data(), shortTerm.size());
        std::printf ("  range %.4f LU, computeLoudnessRange over libebur128's %zu short-term values %.4f LU: difference %.2e LU\n",
                     frame.loudnessRange, shortTerm.size(), range, frame.loudnessRange - range);
        return c;
    };

    const double fillStart = threadSeconds();
    const auto oneHour = measureAt (1.0);
    report ("one hour", oneHour, oneHour);
    const auto day = measureAt (24.0);
    report ("24 hours", day, oneHour);
    std::printf ("\n(a day of feeding, frames and the reference took %.0f s of CPU time)\n", threadSeconds() - fillStart);
    return 0;
}
