// Loudness over the whole file: the streamed blocks against blocks summed from per-sample energies, hop
// energies against direct filtering, the single pass that gives both, low rates, the window series and
// the range rule.

#include "analysis/FileLoudness.h"

#include "measure/KWeighting.h"
#include "measure/LoudnessGating.h"

#include "support/SignalSynthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{

constexpr double inf = std::numeric_limits<double>::infinity();

/** The per-sample K-weighted energies summed over channels, filtered the slow obvious way. */
std::vector<double> perSampleEnergies (const std::vector<const float*>& channels, std::size_t n, double rate)
{
    bm::BiquadCoefficients shelf, highPass;
    bm::designKWeighting (rate, shelf, highPass);
    std::vector<double> e (n, 0.0);
    for (const float* channel : channels)
    {
        bm::BiquadState s, h;
        for (std::size_t i = 0; i < n; ++i)
        {
            const double y = bm::biquadStep (highPass, h, bm::biquadStep (shelf, s, channel[i]));
            e[i] += y * y;
        }
    }
    return e;
}

/** Block powers summed directly from the per-sample energies: blocks start every hop, complete only. */
std::vector<double> directBlocks (const std::vector<double>& e, std::size_t block, std::size_t hop)
{
    std::vector<double> blocks;
    for (std::size_t s = 0; s + block <= e.size(); s += hop)
    {
        double sum = 0.0;
        for (std::size_t i = s; i < s + block; ++i)
            sum += e[i];
        blocks.push_back (sum / (double) block);
    }
    return blocks;
}

/** Programme with level steps and silences, so that both gates matter and the filters come to rest
    in the long silence (the streamed filtering then skips it). */
bmtest::TestSignal steppedNoise (double rate, int numChannels)
{
    return bmtest::noiseSignal (rate, 5,
                                bmtest::steppedEnvelope (rate, { { -20.0, 1.7 }, { -45.0, 1.1 }, { bmtest::silenceDb, 0.6 },
                                                                 { -12.0, 1.3 }, { bmtest::silenceDb, 3.0 }, { -85.0, 0.9 },
                                                                 { -27.0, 1.23 } },
                                                         0.01),
                                numChannels);
}

} // namespace

TEST (FileLoudness, MatchesDirectlySummedBlocksAtEveryRate)
{
    for (double rate : { 48000.0, 44100.0, 44105.0, 96000.0, 22050.0, 8000.0, 4000.0 })
    {
        SCOPED_TRACE (rate);
        const auto signal = steppedNoise (rate, 2);
        const auto pointers = signal.pointers();
        const std::size_t n = signal.numSamples();

        const auto e = perSampleEnergies (pointers, n, rate);
        const auto blocks = directBlocks (e, (std::size_t) std::lround (0.4 * rate), (std::size_t) std::lround (0.1 * rate));
        const double expected = bm::computeIntegratedLoudness (blocks);

        const double lufs = sor::computeFileLoudness (pointers, n, rate);
        ASSERT_TRUE (std::isfinite (expected));
        EXPECT_NEAR (lufs, expected, 1e-9);
    }
}

TEST (FileLoudness, NeedsOneBlockAndAUsableRate)
{
    const auto signal = bmtest::sineSignal (48000.0, 997.0, 0.0, bmtest::steppedEnvelope (48000.0, { { 0.0, 1.0 } }, 0.0), 2);
    const auto pointers = signal.pointers();

    // A full-scale 997 Hz sine on two channels reads about -0.04 LUFS with the normalised high-pass.
    EXPECT_NEAR (sor::computeFileLoudness (pointers, 48000, 48000.0), -0.04, 0.01);
    EXPECT_TRUE (std::isfinite (sor::computeFileLoudness (pointers, 19200, 48000.0)));
    EXPECT_EQ (sor::computeFileLoudness (pointers, 19199, 48000.0), -inf);
    EXPECT_EQ (sor::computeFileLoudness ({}, 48000, 48000.0), -inf);
    for (double rate : { 0.0, 4.99, std::nan (""), inf, -48000.0, 3000.0 })
        EXPECT_EQ (sor::computeFileLoudness (pointers, 48000, rate), -inf) << rate;

    const std::vector<float> zeros (48000, 0.0f);
    EXPECT_EQ (sor::computeFileLoudness ({ zeros.data() }, 48000, 48000.0), -inf);
}

TEST (FileLoudness, HopEnergiesAreTheKWeightedEnergyOfEachCompleteHop)
{
    for (double rate : { 48000.0, 44105.0, 8000.0 })
    {
        SCOPED_TRACE (rate);
        const auto signal = steppedNoise (rate, 3);
        const auto pointers = signal.pointers();
        const std::size_t n = signal.numSamples();
        const auto hop = (std::size_t) std::lround (0.1 * rate);

        const auto e = perSampleEnergies (pointers, n, rate);
        const auto hops = sor::computeHopEnergies (pointers, n, rate, hop);
        ASSERT_EQ (hops.size(), n / hop);
        for (std::size_t k = 0; k < hops.size(); ++k)
        {
            double expected = 0.0;
            for (std::size_t i = k * hop; i < (k + 1) * hop; ++i)
                expected += e[i];
            // Silent hops: the plain filter (denormals not flushed) leaves tiny values where the
            // streamed one, at rest, gives 0; both are far below anything audible.
            ASSERT_NEAR (hops[k], expected, 1e-12 * expected + 1e-100) << k;
        }
    }

    const std::vector<float> samples (1000, 0.5f);
    EXPECT_TRUE (sor::computeHopEnergies ({ samples.data() }, 1000, 48000.0, 0).empty());
    EXPECT_TRUE (sor::computeHopEnergies ({ samples.data() }, 1000, 4.0, 1).empty());
    EXPECT_TRUE (sor::computeHopEnergies ({ samples.data() }, 1000, 3000.0, 300).empty());
    EXPECT_EQ (sor::computeHopEnergies ({}, 1000, 48000.0, 100), std::vector<double> (10, 0.0));
}

TEST (FileLoudness, OnePassGivesTheLoudnessAndTheHopEnergiesOfTheSeparateCalls)
{
    // 48 kHz: blocks of four whole hops; 44105 Hz: 17642 = 3 * 4411 + 4409, blocks end inside a hop.
    for (double rate : { 48000.0, 44105.0 })
    {
        SCOPED_TRACE (rate);
        for (int numChannels : { 1, 2, 3 })
        {
            SCOPED_TRACE (numChannels);
            const auto signal = steppedNoise (rate, numChannels);
            const auto pointers = signal.pointers();
            const std::size_t n = signal.numSamples();

            const auto both = sor::measureFileLoudness (pointers, n, rate);
            EXPECT_EQ (both.lufs, sor::computeFileLoudness (pointers, n, rate));
            EXPECT_EQ (both.hopEnergies, sor::computeHopEnergies (pointers, n, rate, (std::uint64_t) std::lround (0.1 * rate)));
            EXPECT_TRUE (std::isfinite (both.lufs));
        }
    }
}

TEST (FileLoudness, WindowSeriesLengthsAndFloor)
{
    struct Case
    {
        std::size_t hops;
        int step;
        std::size_t values;
    };
    const Case cases[] = { { 0, 1, 0 }, { 25, 1, 1 }, { 25, 10, 1 }, { 30, 1, 1 }, { 30, 10, 1 },
                           { 100, 1, 71 }, { 100, 10, 8 }, { 109, 10, 8 }, { 110, 10, 9 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.hops << " hops, step " << c.step);
        const std::vector<double> energies (c.hops, 4800.0 * 0.01);
        std::vector<double> out { 1.0, 2.0 };
        sor::computeWindowLoudness (energies, 30, c.step, 4800, out);
        ASSERT_EQ (out.size(), c.values);
        for (double v : out)
            EXPECT_NEAR (v, -20.691, 1e-9);  // mean power 0.01
    }

    // A window of silence comes out at the 1e-30 floor; a partial window spans every hop.
    std::vector<double> energies (40, 0.0);
    energies[35] = 4800.0 * 30.0;
    std::vector<double> out;
    sor::computeWindowLoudness (energies, 30, 10, 4800, out);
    ASSERT_EQ (out.size(), 2u);
    EXPECT_NEAR (out[0], -300.691, 1e-9);
    EXPECT_NEAR (out[1], -0.691, 1e-9);

    sor::computeWindowLoudness (std::vector<double> (5, 4800.0), 30, 10, 4800, out);
    ASSERT_EQ (out.size(), 1u);
    EXPECT_NEAR (out[0], -0.691, 1e-9);

    sor::computeWindowLoudness (energies, 30, 0, 4800, out);
    EXPECT_TRUE (out.empty());
}

TEST (FileLoudness, RangeGatesAndPercentiles)
{
    EXPECT_EQ (sor::computeFileLoudnessRange ({}), 0.0);
    EXPECT_EQ (sor::computeFileLoudnessRange ({ -20.0 }), 0.0);
    EXPECT_NEAR (sor::computeFileLoudnessRange ({ -23.0, -20.0 }), 3.0, 1e-5);  // m = 2: larger minus smaller
    EXPECT_EQ (sor::computeFileLoudnessRange (std::vector<double> (50, -18.0)), 0.0);
    EXPECT_EQ (sor::computeFileLoudnessRange ({ -75.0, -80.0, -70.0, -300.691 }), 0.0);

    // Eleven values: value[10] - value[1]; the relative gate (20 LU under the mean) drops -60.
    std::vector<double> series { -60.0 };
    for (int i = 0; i <= 10; ++i)
        series.push_back (-30.0 + i);
    EXPECT_NEAR (sor::computeFileLoudnessRange (series), 9.0, 1e-5);
}
