// Times the measurement primitives against libebur128 and FFTW on the same buffers in one run and
// prints each ratio (our time divided by the reference's). Thread CPU time; the compared items take
// turns within every round and each figure is the median over the rounds (bench/BenchTiming.h).
// Built by default, never run by the tests.

#include "measure/Fft.h"
#include "measure/GatedLoudnessIntegrator.h"
#include "measure/TruePeak.h"

#include "BenchTiming.h"

#include <ebur128.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <vector>

namespace
{

using benchtiming::median;
using benchtiming::medianRatio;

constexpr double sampleRate = 48000.0;
constexpr std::size_t chunkFrames = 4096;  // as a host or file reader hands them over
constexpr int fftSize = 8192;
constexpr int loudnessRounds = 7;
constexpr int truePeakRounds = 7;
constexpr int fftRounds = 31;
constexpr int transformsPerRound = 400;

/** Stereo Gaussian noise at -20 dBFS RMS, planar and interleaved. */
struct Programme
{
    std::vector<float> left, right, interleaved;

    explicit Programme (std::size_t frames) : left (frames), right (frames), interleaved (2 * frames)
    {
        std::mt19937 generator (2024u);
        std::normal_distribution<float> normal (0.0f, 0.1f);
        for (std::size_t i = 0; i < frames; ++i)
        {
            left[i] = std::clamp (normal (generator), -1.0f, 1.0f);
            right[i] = std::clamp (normal (generator), -1.0f, 1.0f);
            interleaved[2 * i] = left[i];
            interleaved[2 * i + 1] = right[i];
        }
    }

    std::size_t frames() const { return left.size(); }
};

/** libebur128 in `mode` over the whole programme, fed in chunks; returns something to keep. */
double runLibebur128 (const Programme& p, int mode)
{
    ebur128_state* st = ebur128_init (2, (unsigned long) sampleRate, mode);
    if (st == nullptr)
        throw std::runtime_error ("libebur128 refused the arguments");
    for (std::size_t start = 0; start < p.frames(); start += chunkFrames)
        ebur128_add_frames_float (st, p.interleaved.data() + 2 * start, std::min (chunkFrames, p.frames() - start));

    double value = 0.0, other = 0.0;
    if ((mode & EBUR128_MODE_I) == EBUR128_MODE_I)
        ebur128_loudness_global (st, &value);
    if ((mode & EBUR128_MODE_TRUE_PEAK) == EBUR128_MODE_TRUE_PEAK)
    {
        ebur128_true_peak (st, 0, &value);
        ebur128_true_peak (st, 1, &other);
        ebur128_sample_peak (st, 0, &other);
    }
    ebur128_destroy (&st);
    return value + other;
}

void printLine (const char* what, double ratio, double target)
{
    std::printf ("  %-66s %6.3f  (target <= %.2f) %s\n", what, ratio, target, ratio <= target ? "met" : "MISSED");
}

void benchGatedIntegration()
{
    const Programme p (10 * 60 * 48000);  // ten minutes
    bm::GatedLoudnessIntegrator meter;
    meter.prepare (sampleRate, 2);
    volatile double sink = 0.0;

    const auto ours = [&]
    {
        meter.reset();
        for (std::size_t start = 0; start < p.frames(); start += chunkFrames)
        {
            const float* channels[] = { p.left.data() + start, p.right.data() + start };
            meter.process (channels, 2, (int) std::min (chunkFrames, p.frames() - start));
        }
        sink = meter.getIntegratedLoudness();
    };
    const auto theirs = [&] { sink = runLibebur128 (p, EBUR128_MODE_I); };

    const auto t = benchtiming::alternate ({ ours, theirs }, loudnessRounds);
    std::printf ("Gated integration, 10 min stereo 48 kHz noise, chunks of %zu (median of %d rounds):\n", chunkFrames,
                 loudnessRounds);
    std::printf ("  ours %.1f ms, libebur128 mode I %.1f ms\n", median (t[0]) * 1e3, median (t[1]) * 1e3);
    printLine ("ratio ours / libebur128 I", medianRatio (t[0], t[1]), 1.0);
}

void benchTruePeak()
{
    // libebur128 cannot measure peaks without K-weighting and forming momentary blocks: its true-peak
    // mode (true peak + sample peak + K-weighting + momentary blocks) minus its momentary mode
    // (K-weighting + momentary blocks), both timed in the same round, is what its sample peak and true
    // peak cost. Ours does exactly that work: the sample peak, then the true peak over the same samples.
    const Programme p (60 * 48000);  // one minute
    const std::vector<const float*> channels { p.left.data(), p.right.data() };
    volatile double sink = 0.0;

    const auto ours = [&]
    {
        const double peak = bm::computeSamplePeak (channels, p.frames());
        sink = bm::computeTruePeak (channels, p.frames(), peak);
    };
    const auto theirsWithPeaks = [&] { sink = runLibebur128 (p, EBUR128_MODE_TRUE_PEAK); };
    const auto theirsWithout = [&] { sink = runLibebur128 (p, EBUR128_MODE_M); };

    const auto t = benchtiming::alternate ({ ours, theirsWithPeaks, theirsWithout }, truePeakRounds);
    std::vector<double> theirPeaks;
    for (int r = 0; r < truePeakRounds; ++r)
        theirPeaks.push_back (t[1][(std::size_t) r] - t[2][(std::size_t) r]);

    std::printf ("Sample peak + true peak, 1 min stereo 48 kHz noise (median of %d rounds):\n", truePeakRounds);
    std::printf ("  ours %.2f ms; libebur128 true-peak mode %.1f ms minus momentary mode %.1f ms = %.1f ms\n",
                 median (t[0]) * 1e3, median (t[1]) * 1e3, median (t[2]) * 1e3, median (theirPeaks) * 1e3);
    printLine ("ratio ours / libebur128 sample + true peak", medianRatio (t[0], theirPeaks), 0.5);
}

std::vector<float> fftInput()
{
    std::mt19937 generator (7u);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    std::vector<float> x (fftSize);
    for (auto& v : x)
        v = uniform (generator);
    return x;
}

void benchPowerSpectrum()
{
    const auto input = fftInput();

    bm::Fft fft (fftSize);
    std::vector<float> power (fftSize / 2);

    // FFTW's measured real-input plan: the same power spectrum (window, transform, scaled squared
    // magnitudes), and the transform alone.
    const auto& window = fft.getWindow();
    float* in = fftwf_alloc_real (fftSize);
    fftwf_complex* out = fftwf_alloc_complex (fftSize / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d (fftSize, in, out, FFTW_MEASURE);
    std::vector<float> fftwPower (fftSize / 2);
    const float scale = 16.0f / ((float) fftSize * (float) fftSize);
    volatile float sink = 0.0f;

    const auto ours = [&]
    {
        for (int k = 0; k < transformsPerRound; ++k)
            fft.powerSpectrum (input.data(), power.data());
        sink = power[17];
    };
    const auto fftwPowerSpectrum = [&]
    {
        for (int k = 0; k < transformsPerRound; ++k)
        {
            for (int i = 0; i < fftSize; ++i)
                in[i] = window[(std::size_t) i] * input[(std::size_t) i];
            fftwf_execute (plan);
            for (int i = 0; i < fftSize / 2; ++i)
                fftwPower[(std::size_t) i] = scale * (out[i][0] * out[i][0] + out[i][1] * out[i][1]);
        }
        sink = fftwPower[17];
    };
    // An out-of-place real-input plan leaves its input as it is, so the transform alone needs no refill.
    const auto fftwTransform = [&]
    {
        std::copy (input.begin(), input.end(), in);
        for (int k = 0; k < transformsPerRound; ++k)
            fftwf_execute (plan);
        sink = out[17][0];
    };

    const auto t = benchtiming::alternate ({ ours, fftwPowerSpectrum, fftwTransform }, fftRounds);
    fftwf_destroy_plan (plan);
    fftwf_free (out);
    fftwf_free (in);

    const auto perCall = [] (const std::vector<double>& times) { return median (times) / transformsPerRound * 1e6; };
    std::printf ("8192-point power spectrum, %d calls per round (median of %d rounds):\n", transformsPerRound, fftRounds);
    std::printf ("  ours %.2f us, FFTW r2c power spectrum %.2f us, FFTW r2c transform alone %.2f us per call\n",
                 perCall (t[0]), perCall (t[1]), perCall (t[2]));
    printLine ("ratio ours / FFTW r2c power spectrum", medianRatio (t[0], t[1]), 1.5);
    printLine ("ratio ours / FFTW r2c transform alone", medianRatio (t[0], t[2]), 1.5);
}

} // namespace

int main()
{
    benchPowerSpectrum();
    benchTruePeak();
    benchGatedIntegration();
    return 0;
}
