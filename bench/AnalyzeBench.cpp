// Whole-file analysis speed, as ratios against references measured in the same run:
//   1. sor::analyze on five minutes of 44.1 kHz stereo music-like material against libebur128 computing
//      only integrated loudness, loudness range, sample peak and true peak of the same buffer
//      (target <= 0.15);
//   2. the same material with a 60 s silent tail against the material alone (target <= 1.05).
// Thread CPU time; the three take turns within every round and each figure is the median over the
// rounds (bench/BenchTiming.h). Prints the CPU time of each stage of one analysis as well.

#include "analysis/Analyze.h"

#include "BenchTiming.h"
#include "MusicLikeMaterial.h"

#include <ebur128.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

constexpr int rounds = 9;

double analyse (const std::vector<std::vector<float>>& channels, double rate)
{
    const auto r = sor::analyze (sortest::pointersOf (channels), channels[0].size(), rate, 1600);
    return r.lufs;
}

/** libebur128's integrated loudness, range, sample peak and true peak of an interleaved stereo buffer. */
double referenceScan (const std::vector<float>& interleaved, double rate)
{
    ebur128_state* state = ebur128_init (2, (unsigned long) rate,
                                         EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK);
    if (state == nullptr)
        throw std::runtime_error ("libebur128 refused the arguments");

    const std::size_t frames = interleaved.size() / 2;
    const auto chunk = (std::size_t) rate;
    for (std::size_t first = 0; first < frames; first += chunk)
        ebur128_add_frames_float (state, interleaved.data() + 2 * first, std::min (chunk, frames - first));

    double integrated = 0, range = 0, peak = 0, truePeak = 0, value = 0;
    ebur128_loudness_global (state, &integrated);
    ebur128_loudness_range (state, &range);
    for (unsigned c = 0; c < 2; ++c)
    {
        ebur128_sample_peak (state, c, &value);
        peak = std::max (peak, value);
        ebur128_true_peak (state, c, &value);
        truePeak = std::max (truePeak, value);
    }
    ebur128_destroy (&state);
    return integrated + range + peak + truePeak;
}

void printStageTimes (const std::vector<std::vector<float>>& channels, double rate)
{
    std::vector<std::pair<std::string, double>> marks;
    const double start = benchtiming::threadSeconds();
    sor::analyze (sortest::pointersOf (channels), channels[0].size(), rate, 1600,
                  [&] (double, const char* stage) { marks.emplace_back (stage, benchtiming::threadSeconds()); });
    std::printf ("  stage CPU times:");
    double previous = start;
    std::string name = "entry";
    for (const auto& [stage, at] : marks)
    {
        std::printf (" %s %.1f ms;", name.c_str(), (at - previous) * 1e3);
        name = stage;
        previous = at;
    }
    std::printf ("\n");
}

} // namespace

int main()
{
    constexpr double rate = 44100.0;
    const auto material = sortest::musicLikeMaterial (rate, 300.0, 2024);

    std::vector<float> interleaved (2 * material[0].size());
    for (std::size_t i = 0; i < material[0].size(); ++i)
    {
        interleaved[2 * i] = material[0][i];
        interleaved[2 * i + 1] = material[1][i];
    }

    auto withTail = material;
    for (auto& channel : withTail)
        channel.resize (channel.size() + (std::size_t) (60.0 * rate), 0.0f);

    volatile double sink = 0;
    const auto t = benchtiming::alternate ({ [&] { sink = analyse (material, rate); },
                                             [&] { sink = referenceScan (interleaved, rate); },
                                             [&] { sink = analyse (withTail, rate); } },
                                           rounds);
    (void) sink;

    using benchtiming::median;
    using benchtiming::medianRatio;
    const double ratio = medianRatio (t[0], t[1]);
    const double tailRatio = medianRatio (t[2], t[0]);
    std::printf ("Whole-file analysis, 300 s of 44.1 kHz stereo music-like material (thread CPU time, median of %d rounds)\n", rounds);
    std::printf ("  sor::analyze                          %8.1f ms\n", median (t[0]) * 1e3);
    std::printf ("  libebur128 I + LRA + peak + true peak %8.1f ms\n", median (t[1]) * 1e3);
    std::printf ("  ratio analyze / reference             %8.3f  (target <= 0.15) %s\n", ratio, ratio <= 0.15 ? "met" : "MISSED");
    std::printf ("  with a 60 s silent tail               %8.1f ms\n", median (t[2]) * 1e3);
    std::printf ("  ratio with tail / without             %8.3f  (target <= 1.05) %s\n", tailRatio, tailRatio <= 1.05 ? "met" : "MISSED");
    printStageTimes (material, rate);
    return 0;
}
