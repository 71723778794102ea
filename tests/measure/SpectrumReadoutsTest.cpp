#include "measure/Fft.h"
#include "measure/SpectrumReadouts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

constexpr double pi = 3.141592653589793;

// 48 kHz and 8192 points, the meter's own analysis.
constexpr int fftSize = 8192;
constexpr int numBins = fftSize / 2;
constexpr double binWidth = 48000.0 / fftSize;

std::vector<float> sinePower (double binPosition, double amplitude = 1.0)
{
    std::vector<float> input (fftSize);
    for (int i = 0; i < fftSize; ++i)
        input[(size_t) i] = (float) (amplitude * std::sin (2.0 * pi * binPosition * i / fftSize));
    bm::Fft fft (fftSize);
    std::vector<float> power (numBins);
    fft.powerSpectrum (input.data(), power.data());
    return power;
}

TEST (ThirdOctaveBands, SineInsideBandReadsItsLevel)
{
    // 170 bins = 996.09375 Hz: the sine and both neighbour bins lie inside the 1000 Hz band.
    const auto power = sinePower (170.0);
    std::vector<float> bands (bm::thirdOctaveBands);
    bm::computeThirdOctaveBands (power.data(), numBins, binWidth, bands.data());

    EXPECT_NEAR (bands[17], 0.0, 1e-3);
    EXPECT_LT (bands[16], -60.0f);
    EXPECT_LT (bands[18], -60.0f);
}

TEST (LogSpectrum, FlatSpectrumReadsItsLevelInEveryMode)
{
    // A flat spectrum has the same mean and the same strongest bin in every band that lies below the
    // last bin.
    const std::vector<float> power (numBins, 1e-3f);
    for (int mode = 0; mode <= 4; ++mode)
    {
        SCOPED_TRACE (mode);
        std::vector<float> out (bm::logSpectrumPoints);
        bm::computeLogSpectrum (power.data(), numBins, binWidth, mode, out.data());
        for (float v : out)
            EXPECT_NEAR (v, -30.0f, 1e-4);
    }
}

TEST (LogSpectrum, PeakModeShowsTheStrongestBinOfEachWideBand)
{
    // Point 300 lies near 13.2 kHz, where a 1/48-octave band spans about 33 bins: mode 0 shows the
    // strongest of them, the mean modes the band's average.
    const int point = 300;
    const double f = bm::logSpectrumFrequency (point);
    const double h = std::pow (2.0, 1.0 / 96.0);
    const int firstBin = (int) std::floor (f / h / binWidth + 0.5);
    const int lastBin = (int) std::floor (f * h / binWidth + 0.5);
    ASSERT_GT (lastBin - firstBin, 20);

    std::vector<float> power (numBins, 1e-6f);
    power[(size_t) (firstBin + lastBin) / 2] = 0.01f;
    power[(size_t) lastBin + 1] = 1.0f; // just outside the band

    std::vector<float> out (bm::logSpectrumPoints);
    bm::computeLogSpectrum (power.data(), numBins, binWidth, 0, out.data());
    EXPECT_NEAR (out[point], -20.0f, 1e-4);

}

TEST (LogSpectrum, WidenedPointsInterpolateBetweenNearestBins)
{
    // Below about 25.3 Hz a third-octave band is narrower than a bin and is widened to one bin, which
    // makes the value the linear interpolation between the two bins nearest to the point.
    std::vector<float> power (numBins, 0.0f);
    power[3] = 1.0f;
    power[4] = 0.25f;
    std::vector<float> out (bm::logSpectrumPoints);
    bm::computeLogSpectrum (power.data(), numBins, binWidth, 4, out.data());

    const double c = bm::logSpectrumFrequency (0) / binWidth; // 20 Hz = bin 3.41
    const double expected = 1.0 + (0.25 - 1.0) * (c - 3.0);
    EXPECT_NEAR (out[0], 10.0 * std::log10 (expected), 1e-4);
}

// At 48 kHz and 8192 points the two rules of the read-out meet at fixed points of the axis. Mode 0
// ("fft") shows interpolated bin power up to point 139 (405.7 Hz, where a 1/48-octave band is just under
// a bin wide) and the strongest bin of each band from point 140 (414.6 Hz) on. Mode 4 ("oct3") widens its
// bands to one bin up to point 10 (24.8 Hz) and takes the band as it is from point 11 (25.4 Hz) on.
TEST (LogSpectrum, RulesSwitchAt405HzInPeakModeAnd25HzInThirdOctaves)
{
    // The integral of a spectrum with a single non-zero bin over [a, b) in bin units is that bin's power
    // times the part of [k, k + 1) covered.
    const auto covered = [] (int k, double a, double b) { return std::max (0.0, std::min (b, k + 1.0) - std::max (a, (double) k)); };
    const auto toDb = [] (double value) { return 10.0 * std::log10 (value); };
    const auto bandOf = [] (int point, double octaves)
    {
        const double f = bm::logSpectrumFrequency (point), h = std::pow (2.0, octaves / 2.0);
        return std::pair { f / h / binWidth, f * h / binWidth };
    };
    std::vector<float> out (bm::logSpectrumPoints);

    // Mode 0: strong even bins, weak odd bins. Interpolation between bins 69 and 70 reads in between;
    // the strongest bin of bins 70 and 71 reads exactly 0 dB.
    std::vector<float> alternating (numBins);
    for (int k = 0; k < numBins; ++k)
        alternating[(size_t) k] = k % 2 == 0 ? 1.0f : 0.25f;
    bm::computeLogSpectrum (alternating.data(), numBins, binWidth, 0, out.data());
    {
        const auto [lo, hi] = bandOf (139, 1.0 / 48.0);
        ASSERT_LT (hi - lo, 1.0);
        const double c = bm::logSpectrumFrequency (139) / binWidth;
        EXPECT_NEAR (out[139], toDb (0.25 * covered (69, c, c + 1) + 1.0 * covered (70, c, c + 1)), 1e-4);
        EXPECT_LT (out[139], -1.0f);
    }
    EXPECT_EQ (out[140], 0.0f);

    // Mode 4: one strong bin, 4. Point 10 reads the bin-wide band centred on it, point 11 its own band.
    std::vector<float> single (numBins, 0.0f);
    single[4] = 1.0f;
    bm::computeLogSpectrum (single.data(), numBins, binWidth, 4, out.data());
    {
        const auto [lo, hi] = bandOf (10, 1.0 / 3.0);
        ASSERT_LT (hi - lo, 1.0);
        const double c = bm::logSpectrumFrequency (10) / binWidth;
        EXPECT_NEAR (out[10], toDb (covered (4, c, c + 1)), 1e-4);
    }
    {
        const auto [lo, hi] = bandOf (11, 1.0 / 3.0);
        ASSERT_GT (hi - lo, 1.0);
        EXPECT_NEAR (out[11], toDb (covered (4, lo + 0.5, hi + 0.5) / (hi - lo)), 1e-4);
    }
}

struct FloorCase
{
    const char* name;
    std::vector<float> power;
    double binWidth;
};

void PrintTo (const FloorCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReadoutFloors : public ::testing::TestWithParam<FloorCase> {};

// Whatever the input, both read-outs stay finite and at or above -120 dB; silence and degenerate
// arguments read exactly -120.
TEST_P (ReadoutFloors, EveryValueFiniteAndFloored)
{
    const auto& c = GetParam();
    std::vector<float> out (bm::logSpectrumPoints);
    std::vector<float> bands (bm::thirdOctaveBands);

    for (int mode = 0; mode <= 4; ++mode)
    {
        bm::computeLogSpectrum (c.power.data(), (int) c.power.size(), c.binWidth, mode, out.data());
        for (float v : out)
        {
            ASSERT_TRUE (std::isfinite (v)) << "mode " << mode;
            ASSERT_GE (v, -120.0f);
        }
    }
    bm::computeThirdOctaveBands (c.power.data(), (int) c.power.size(), c.binWidth, bands.data());
    for (float v : bands)
    {
        ASSERT_TRUE (std::isfinite (v));
        ASSERT_GE (v, -120.0f);
    }
}

std::vector<float> withHostileBins()
{
    std::vector<float> power (numBins, 1e-6f);
    power[100] = std::numeric_limits<float>::quiet_NaN();
    power[171] = std::numeric_limits<float>::infinity();
    power[2000] = -std::numeric_limits<float>::infinity();
    power[numBins - 1] = std::numeric_limits<float>::quiet_NaN();
    return power;
}

INSTANTIATE_TEST_SUITE_P (
    Inputs, ReadoutFloors,
    ::testing::Values (FloorCase { "silence", std::vector<float> (numBins, 0.0f), binWidth },
                       FloorCase { "nonFiniteBins", withHostileBins(), binWidth },
                       FloorCase { "singleBin", std::vector<float> (1, 1.0f), binWidth },
                       FloorCase { "zeroBinWidth", std::vector<float> (numBins, 1.0f), 0.0 },
                       FloorCase { "nanBinWidth", std::vector<float> (numBins, 1.0f), std::nan ("") },
                       FloorCase { "hugeBins", std::vector<float> (numBins, 3e38f), binWidth }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (SpectrumReadouts, SilenceReadsExactlyTheFloor)
{
    const std::vector<float> power (numBins, 0.0f);
    std::vector<float> out (bm::logSpectrumPoints), bands (bm::thirdOctaveBands);
    bm::computeLogSpectrum (power.data(), numBins, binWidth, 0, out.data());
    bm::computeThirdOctaveBands (power.data(), numBins, binWidth, bands.data());
    for (float v : out)
        EXPECT_EQ (v, -120.0f);
    for (float v : bands)
        EXPECT_EQ (v, -120.0f);
}

TEST (SpectrumReadouts, NonFiniteBinsCountAsSilence)
{
    // A NaN or infinite bin must not spill into its neighbours' values either: a band that touches it
    // reads what it would read with a zero there.
    auto clean = sinePower (170.0);
    auto dirty = clean;
    clean[171] = 0.0f;
    dirty[171] = std::numeric_limits<float>::infinity();

    for (int mode = 0; mode <= 4; ++mode)
    {
        SCOPED_TRACE (mode);
        std::vector<float> a (bm::logSpectrumPoints), b (bm::logSpectrumPoints);
        bm::computeLogSpectrum (clean.data(), numBins, binWidth, mode, a.data());
        bm::computeLogSpectrum (dirty.data(), numBins, binWidth, mode, b.data());
        EXPECT_EQ (a, b);
    }
    std::vector<float> a (bm::thirdOctaveBands), b (bm::thirdOctaveBands);
    bm::computeThirdOctaveBands (clean.data(), numBins, binWidth, a.data());
    bm::computeThirdOctaveBands (dirty.data(), numBins, binWidth, b.data());
    EXPECT_EQ (a, b);
}

TEST (SpectrumReadouts, BandsAboveTheLastBinReadTheFloor)
{
    // At 32 kHz the spectrum ends at 16 kHz: whatever lies wholly above it has nothing to show.
    const double width32k = 32000.0 / fftSize;
    const std::vector<float> power (numBins, 1.0f);
    std::vector<float> out (bm::logSpectrumPoints), bands (bm::thirdOctaveBands);

    for (int mode = 0; mode <= 4; ++mode)
    {
        SCOPED_TRACE (mode);
        bm::computeLogSpectrum (power.data(), numBins, width32k, mode, out.data());
        const double h = std::pow (2.0, (mode == 0 ? 1.0 / 48 : 1.0 / (48 >> mode)) / 2.0);
        for (int i = 0; i < bm::logSpectrumPoints; ++i)
        {
            const double lowEdgeBins = bm::logSpectrumFrequency (i) / h / width32k;
            const double highEdgeBins = bm::logSpectrumFrequency (i) * h / width32k;
            if (lowEdgeBins + 0.5 > numBins + 1.0)
            {
                EXPECT_EQ (out[(size_t) i], -120.0f) << "point " << i;
            }
            else if (highEdgeBins + 0.5 < numBins - 1.0)
            {
                EXPECT_GT (out[(size_t) i], -1.0f) << "point " << i;
            }
        }
    }

    bm::computeThirdOctaveBands (power.data(), numBins, width32k, bands.data());
    for (int b = 0; b < bm::thirdOctaveBands; ++b)
    {
        if (bm::thirdOctaveCentre (b) / std::pow (2.0, 1.0 / 6.0) > 16000.0 + width32k)
        {
            EXPECT_EQ (bands[(size_t) b], -120.0f) << "band " << b;
        }
    }
}

} // namespace
