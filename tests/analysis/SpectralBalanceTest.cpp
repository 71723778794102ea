// Spectral balance: the averaged spectrum, the third-octave analysis with its tilt and shares, and the
// band balance, on synthetic spectra whose answers follow from the band edges.

#include "analysis/Analyze.h"
#include "analysis/AverageSpectrum.h"
#include "analysis/BandBalance.h"
#include "analysis/ThirdOctaveSpectrum.h"

#include "support/SignalSynthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{

constexpr int numBins = 2048;
constexpr double floorDb = -200.0;  // anything below this is a floored (empty) band

double binHzAt (double rate) { return rate / 4096.0; }

std::vector<float> spectrumWith (std::initializer_list<std::pair<int, float>> bins)
{
    std::vector<float> power (numBins, 0.0f);
    for (const auto& [bin, value] : bins)
        power[(std::size_t) bin] = value;
    return power;
}

/** Seeded white noise, or pink noise from a filter that holds -3 dB per octave within about 0.05 dB
    above 10 Hz at 44.1 kHz. */
std::vector<float> noise (std::size_t n, bool pink, std::uint32_t seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> uniform (-1.0, 1.0);
    std::vector<float> out (n);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (auto& x : out)
    {
        const double w = uniform (random);
        if (! pink)
        {
            x = (float) (0.5 * w);
            continue;
        }
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        x = (float) (0.05 * (b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362));
        b6 = w * 0.115926;
    }
    return out;
}

} // namespace

TEST (AverageSpectrum, AveragesCalibratedFramesOfTheMonoMean)
{
    // A full-scale sine centred on bin 100 for one frame, then a silent frame: half its power on average.
    const int bin = 100;
    std::vector<float> left (8192 + 1000, 0.0f);
    for (std::size_t i = 0; i < 4096; ++i)
        left[i] = (float) std::sin (2.0 * 3.141592653589793 * bin * (double) i / 4096.0);

    std::vector<float> out (numBins);
    sor::computeAverageSpectrum ({ left.data() }, left.size(), 4096, 4096, out.data());
    EXPECT_NEAR (out[bin], 0.5, 1e-4);
    EXPECT_NEAR (out[bin - 1], 0.125, 1e-4);
    EXPECT_NEAR (out[bin + 1], 0.125, 1e-4);
    EXPECT_NEAR (out[bin + 5], 0.0, 1e-6);

    // Listed channels are mixed as samples: opposite channels cancel.
    std::vector<float> right (left.size());
    for (std::size_t i = 0; i < left.size(); ++i)
        right[i] = -left[i];
    sor::computeAverageSpectrum ({ left.data(), right.data() }, left.size(), 4096, 4096, out.data());
    EXPECT_EQ (out[bin], 0.0f);

    // Shorter than a frame, or no usable hop: all zero.
    std::fill (out.begin(), out.end(), 1.0f);
    sor::computeAverageSpectrum ({ left.data() }, 4095, 4096, 4096, out.data());
    EXPECT_EQ (out, std::vector<float> (numBins, 0.0f));
    std::fill (out.begin(), out.end(), 1.0f);
    sor::computeAverageSpectrum ({ left.data() }, left.size(), 4096, 0, out.data());
    EXPECT_EQ (out, std::vector<float> (numBins, 0.0f));
}

TEST (SpectralBalance, TheAnalysisAveragesChannelsAsPowerSpectra)
{
    // Opposite channels would cancel if mixed as samples; as power spectra they are a plain tone.
    auto signal = bmtest::sineSignal (48000.0, 1000.0, 0.0, bmtest::steppedEnvelope (48000.0, { { 0.0, 3.0 } }, 0.0), 2);
    for (float& x : signal.channels[1])
        x = -x;
    const auto r = sor::analyze (signal.pointers(), signal.numSamples(), 48000.0, 16);

    ASSERT_TRUE (r.spectrum.valid);
    EXPECT_NEAR (r.spectrum.third[16], 0.0, 0.1);  // the 1 kHz band holds the whole tone
    EXPECT_LT (r.spectrum.third[13], -60.0f);
    EXPECT_LT (r.spectrum.third[19], -60.0f);
    EXPECT_GT (r.spectrum.maxBumpDb, 20.0);
    EXPECT_TRUE (r.bands.valid);
    EXPECT_GT (r.bands.mid, r.bands.low + 20.0);
}

TEST (SpectralBalance, WhiteNoiseRisesThreeDbPerOctaveAndPinkNoiseIsFlat)
{
    struct Case
    {
        bool pink;
        double tilt;
    };
    for (const Case c : { Case { false, 3.01 }, Case { true, 0.0 } })
    {
        SCOPED_TRACE (c.pink ? "pink" : "white");
        const auto samples = noise (44100 * 20, c.pink, 23);
        const auto r = sor::analyze ({ samples.data() }, samples.size(), 44100.0, 16);

        ASSERT_TRUE (r.spectrum.valid);
        EXPECT_NEAR (r.spectrum.tilt, c.tilt, 0.3);
        EXPECT_LT (r.spectrum.maxBumpDb, 1.5);
        if (! c.pink)
        {
            // Shares of white noise follow the widths of the bin ranges.
            const double total = 1486 - 2 + 1;
            EXPECT_NEAR (r.spectrum.lowShareDb, 10.0 * std::log10 ((13 - 2 + 1) / total), 0.3);
            EXPECT_NEAR (r.spectrum.subShareDb, 10.0 * std::log10 ((5 - 2 + 1) / total), 0.5);
            EXPECT_NEAR (r.spectrum.highShareDb, 10.0 * std::log10 ((1486 - 558 + 1) / total), 0.1);
            EXPECT_NEAR (r.bands.low, 0.0, 0.5);
            EXPECT_NEAR (r.bands.mid, 0.0, 0.2);
            EXPECT_NEAR (r.bands.high, 0.0, 0.1);
        }
    }
}

TEST (ThirdOctaveSpectrum, BandsWithoutABinTakeTheNearestBinScaledToTheirWidth)
{
    struct Case
    {
        double rate;
        int band;
        int nearestBin;
        double widthInBins;
    };
    for (const Case c : { Case { 48000.0, 1, 3, 0.6175 }, Case { 44100.0, 0, 2, 0.5335 } })
    {
        SCOPED_TRACE (c.rate);
        const auto power = spectrumWith ({ { c.nearestBin, 1.0f }, { 200, 1.0f } });
        const auto s = sor::computeThirdOctaveSpectrum (power.data(), numBins, binHzAt (c.rate));
        ASSERT_TRUE (s.valid);
        EXPECT_NEAR (s.third[(std::size_t) c.band], 10.0 * std::log10 (c.widthInBins / 2.0), 0.001);
    }
}

TEST (ThirdOctaveSpectrum, TheTopBandReachesBeyondTheTotal)
{
    // 17 kHz lies in the 16 kHz band (up to 17959 Hz) but outside the 20-16000 Hz total.
    const double binHz = binHzAt (48000.0);
    const auto power = spectrumWith ({ { (int) std::lround (17000.0 / binHz), 1.0f }, { (int) std::lround (1000.0 / binHz), 0.1f } });
    const auto s = sor::computeThirdOctaveSpectrum (power.data(), numBins, binHz);
    ASSERT_TRUE (s.valid);
    EXPECT_NEAR (s.third[28], 10.0f, 0.001f);
    EXPECT_NEAR (s.third[16], 0.0f, 0.001f);
    EXPECT_EQ (s.third[5], -120.0f);
}

TEST (ThirdOctaveSpectrum, TotalCoversTheBinsFrom20HzTo16kHz)
{
    struct Case
    {
        double rate;
        int bin;
        bool valid;
    };
    const Case cases[] = { { 48000.0, 1, false }, { 48000.0, 2, true }, { 48000.0, 1365, true }, { 48000.0, 1366, false },
                           { 44100.0, 2, true }, { 44100.0, 1486, true }, { 44100.0, 1487, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " bin " << c.bin);
        const auto power = spectrumWith ({ { c.bin, 1.0f } });
        EXPECT_EQ (sor::computeThirdOctaveSpectrum (power.data(), numBins, binHzAt (c.rate)).valid, c.valid);
    }
}

TEST (ThirdOctaveSpectrum, SkipsNonFiniteBinsAndRefusesDegenerateArguments)
{
    auto power = spectrumWith ({ { 85, 1.0f }, { 300, 0.5f } });
    power[50] = std::numeric_limits<float>::quiet_NaN();
    power[51] = std::numeric_limits<float>::infinity();
    const auto s = sor::computeThirdOctaveSpectrum (power.data(), numBins, binHzAt (48000.0));
    EXPECT_TRUE (s.valid);
    for (float v : s.third)
        EXPECT_TRUE (std::isfinite (v));
    EXPECT_FALSE (sor::computeBandBalance (power.data(), numBins, binHzAt (48000.0)).valid);

    const auto flat = std::vector<float> (numBins, 1.0f);
    for (double binHz : { 0.0, -1.0, std::nan (""), std::numeric_limits<double>::infinity() })
    {
        EXPECT_FALSE (sor::computeThirdOctaveSpectrum (flat.data(), numBins, binHz).valid) << binHz;
        EXPECT_FALSE (sor::computeBandBalance (flat.data(), numBins, binHz).valid) << binHz;
    }
    EXPECT_FALSE (sor::computeThirdOctaveSpectrum (nullptr, numBins, 10.0).valid);
    EXPECT_FALSE (sor::computeBandBalance (flat.data(), 1, 10.0).valid);

    // A file shorter than one frame has a zero spectrum.
    const std::vector<float> samples (4000, 0.5f);
    const auto r = sor::analyze ({ samples.data() }, samples.size(), 48000.0, 16);
    EXPECT_FALSE (r.spectrum.valid);
    EXPECT_EQ (r.spectrum.third, (std::array<float, 29> {}));
    EXPECT_FALSE (r.bands.valid);
}

TEST (BandBalance, BandsCoverTheirBinsWithBothEdgesIncluded)
{
    struct Case
    {
        double rate;
        int bin;
        bool low, mid, high;
    };
    const Case cases[] = {
        { 48000.0, 2, true, false, false },    { 48000.0, 12, true, false, false }, { 48000.0, 13, false, true, false },
        { 48000.0, 256, false, true, true },   // exactly 3000 Hz: both mid and high
        { 48000.0, 257, false, false, true },  { 48000.0, 1365, false, false, true },
        { 44100.0, 13, true, false, false },   { 44100.0, 14, false, true, false }, { 44100.0, 278, false, true, false },
        { 44100.0, 279, false, false, true },  { 44100.0, 1486, false, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " bin " << c.bin);
        const auto power = spectrumWith ({ { c.bin, 1.0f } });
        const auto b = sor::computeBandBalance (power.data(), numBins, binHzAt (c.rate));
        ASSERT_TRUE (b.valid);
        EXPECT_EQ (b.low > floorDb, c.low);
        EXPECT_EQ (b.mid > floorDb, c.mid);
        EXPECT_EQ (b.high > floorDb, c.high);
    }
}

TEST (BandBalance, ValidFromAMeanTotalOf1e10)
{
    // A spectrum whose 20-16000 Hz mean is exactly the double 1e-10: 1024 bins in that range (so that
    // dividing by the count is exact), three of them carrying 1024e-10 split into float parts and the
    // others 0; and the same built on the next double below 1e-10.
    const auto spectrumWithMean = [] (double mean)
    {
        const double binHz = 15.6;   // bins 2 .. 1025 lie in 20-16000 Hz
        std::vector<float> power (1100, 0.0f);
        const double total = 1024.0 * mean;
        power[2] = (float) total;
        power[3] = (float) (total - power[2]);
        power[4] = (float) (total - power[2] - power[3]);
        double sum = 0.0;
        for (int k = 2; k <= 1025; ++k)
            sum += power[(size_t) k];
        EXPECT_EQ (sum / 1024.0, mean) << "the construction must hit the mean exactly";
        return sor::computeBandBalance (power.data(), (int) power.size(), binHz);
    };
    EXPECT_TRUE (spectrumWithMean (1e-10).valid);
    EXPECT_FALSE (spectrumWithMean (std::nextafter (1e-10, 0.0)).valid);

    const float justAbove = 1e-10f;  // 1.0000000134e-10 as a float
    const float justBelow = std::nextafter (justAbove, 0.0f);
    ASSERT_GE ((double) justAbove, 1e-10);
    ASSERT_LT ((double) justBelow, 1e-10);

    const std::vector<float> above (numBins, justAbove), below (numBins, justBelow);
    const auto valid = sor::computeBandBalance (above.data(), numBins, binHzAt (48000.0));
    EXPECT_TRUE (valid.valid);
    EXPECT_NEAR (valid.low, 0.0, 1e-9);
    EXPECT_NEAR (valid.high, 0.0, 1e-9);
    EXPECT_FALSE (sor::computeBandBalance (below.data(), numBins, binHzAt (48000.0)).valid);
}
