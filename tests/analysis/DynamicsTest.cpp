// Dynamics, clipping and stereo image.

#include "analysis/Analyze.h"
#include "analysis/Dynamics.h"
#include "analysis/StereoImage.h"

#include "support/SignalSynthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

constexpr double inf = std::numeric_limits<double>::infinity();

std::vector<float> fullScaleSine (double rate, double seconds, double frequency = 1000.0)
{
    return bmtest::sineSignal (rate, frequency, 0.0, bmtest::steppedEnvelope (rate, { { 0.0, seconds } }, 0.0), 1).channels[0];
}

} // namespace

TEST (Clipping, CountsRunsOfThreeOrMoreWithinOneChannel)
{
    using Channels = std::vector<std::vector<float>>;
    struct Case
    {
        const char* name;
        Channels channels;
        std::uint64_t events;
        std::uint64_t clippedSamples;
    };
    const float at = 0.9995f;
    const float under = 0.9994f;
    const Case cases[] = {
        { "two in a row, then unclipped", { { 0.1f, 1.0f, 1.0f, 0.5f, 0.1f } }, 0, 0 },
        { "three at the very end", { { 0.1f, 0.2f, -1.0f, 1.0f, -1.0f } }, 1, 3 },
        { "the threshold itself counts", { { at, -at, at, 0.0f } }, 1, 3 },
        { "just under it does not", { { under, under, under, under } }, 0, 0 },
        { "runs never continue into the next channel", { { 0.0f, 1.0f, 1.0f }, { 1.0f, 1.0f, 0.0f } }, 0, 0 },
        { "two runs in one channel", { { 1, 1, 1, 0, -1, -1, -1, -1, 0.5f, 1, 1 } }, 2, 7 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<const float*> pointers;
        for (const auto& channel : c.channels)
            pointers.push_back (channel.data());
        const std::uint64_t n = c.channels[0].size();

        const auto stats = sor::analyze (pointers, n, 48000.0, 16).clipping;
        EXPECT_EQ (stats.events, c.events);
        EXPECT_EQ (stats.clippedSamples, c.clippedSamples);
        EXPECT_DOUBLE_EQ (stats.ratio, (double) c.clippedSamples / (double) (n * c.channels.size()));
    }

    // A full-scale square wave in two channels: one run per channel covering every sample.
    std::vector<float> square (48000);
    for (std::size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 24) % 2 == 0 ? 1.0f : -1.0f;
    const auto r = sor::analyze ({ square.data(), square.data() }, square.size(), 48000.0, 16);
    EXPECT_EQ (r.clipping.events, 2u);
    EXPECT_EQ (r.clipping.clippedSamples, 2u * square.size());
    EXPECT_EQ (r.clipping.ratio, 1.0);
    EXPECT_NEAR (r.rmsDb, 0.0, 1e-9);
}

TEST (Dynamics, BlockCrestAndTheLevelRatiosOfAFullScaleSine)
{
    const auto sine = fullScaleSine (48000.0, 1.0);
    const auto r = sor::analyze ({ sine.data() }, sine.size(), 48000.0, 16);

    ASSERT_EQ (r.blockCrestDb.size(), 2u);  // two complete 0.4 s blocks; the last 0.2 s is ignored
    for (float crest : r.blockCrestDb)
        EXPECT_NEAR (crest, 3.01, 0.01);
    EXPECT_NEAR (r.rmsDb, -3.01, 0.01);
    EXPECT_NEAR (r.crestDb, 3.01, 0.01);
    EXPECT_NEAR (r.truePeakDb, 0.0, 0.01);
    EXPECT_NEAR (r.lufs, -3.05, 0.05);
    EXPECT_NEAR (r.plr, r.truePeakDb - r.lufs, 1e-12);
    EXPECT_NEAR (r.plr, 3.0, 0.1);
}

TEST (Dynamics, QuietBlocksAreSkippedAndNothingBecomesAFloorWithoutCause)
{
    // -75 dBFS noise: every block under -60 dBFS RMS, so no block crest; RMS still measured; its K-weighted
    // blocks (about -72 LUFS) are under the absolute gate.
    const auto quiet = bmtest::noiseSignal (48000.0, 3, bmtest::steppedEnvelope (48000.0, { { -75.0, 2.0 } }, 0.0), 1);
    const auto r = sor::analyze (quiet.pointers(), quiet.numSamples(), 48000.0, 16);
    EXPECT_TRUE (r.blockCrestDb.empty());
    EXPECT_NEAR (r.rmsDb, -75.0, 0.1);
    EXPECT_NEAR (r.crestDb, r.samplePeakDb - r.rmsDb, 1e-12);
    EXPECT_EQ (r.lufs, -inf);  // every block is at or below the absolute gate
    EXPECT_EQ (r.plr, 0.0);

    // Loud material shorter than one 0.4 s block has no block to measure.
    const auto loud = bmtest::noiseSignal (48000.0, 4, bmtest::steppedEnvelope (48000.0, { { -6.0, 0.4 } }, 0.0), 1);
    EXPECT_TRUE (sor::analyze (loud.pointers(), 19199, 48000.0, 16).blockCrestDb.empty());
    EXPECT_EQ (sor::analyze (loud.pointers(), 19200, 48000.0, 16).blockCrestDb.size(), 1u);
}

TEST (Dynamics, ClippingRunsCarryAcrossTheScansStretches)
{
    // The scan reads in stretches of 4096 samples: a run that crosses a stretch border is one run.
    std::vector<float> samples (20000, 0.1f);
    for (std::size_t i = 4094; i < 4098; ++i)
        samples[i] = 1.0f;      // four samples across the first border
    samples[8190] = samples[8191] = -1.0f;
    samples[8193] = -1.0f;      // two, then one after a gap: no run of three
    const auto r = sor::analyze ({ samples.data() }, samples.size(), 48000.0, 16);
    EXPECT_EQ (r.clipping.events, 1u);
    EXPECT_EQ (r.clipping.clippedSamples, 4u);
}

TEST (StereoImage, MeasuresOfTypicalPairs)
{
    const auto sine = fullScaleSine (48000.0, 1.0, 440.0);
    std::vector<float> inverted (sine.size()), silent (sine.size(), 0.0f);
    for (std::size_t i = 0; i < sine.size(); ++i)
        inverted[i] = -sine[i];
    const auto other = fullScaleSine (48000.0, 1.0, 1234.5);

    struct Case
    {
        const char* name;
        const std::vector<float>& right;
        double correlation, width, monoLossDb;
        bool isMono;
    };
    const Case cases[] = {
        { "identical", sine, 1.0, 0.0, 0.0, true },
        { "one side inverted", inverted, -1.0, 100.0, -60.0, false },
        { "right silent", silent, 1.0, 100.0, -3.01, false },
        { "unrelated tones of equal level", other, 0.0, 100.0, -3.01, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = sor::analyze ({ sine.data(), c.right.data() }, sine.size(), 48000.0, 16);
        EXPECT_NEAR (r.stereo.correlation, c.correlation, 0.01);
        EXPECT_NEAR (r.stereo.width, c.width, 0.5);
        EXPECT_NEAR (r.stereo.monoLossDb, c.monoLossDb, 0.05);
        EXPECT_EQ (r.stereo.isMono, c.isMono);
        EXPECT_FALSE (r.goniometer.empty());
        EXPECT_LE (r.goniometer.size(), 2u * sor::goniometerPoints);
    }

    // A third channel counts in the all-channel measures only.
    const auto three = sor::analyze ({ sine.data(), sine.data(), silent.data() }, sine.size(), 48000.0, 16);
    EXPECT_TRUE (three.stereo.isMono);
    EXPECT_NEAR (three.rmsDb, -3.01 + 10.0 * std::log10 (2.0 / 3.0), 0.01);
}

TEST (StereoImage, MonoVerdictIsStrictOnBothLimits)
{
    // Real pairs cannot sit on both limits at once (a width under 1 % needs a correlation far above
    // 0.999), so the verdict is checked on the figures themselves.
    struct Case
    {
        double correlation, width;
        bool mono;
    };
    const Case cases[] = { { 0.999, 0.5, false }, { std::nextafter (0.999, 1.0), 0.5, true },
                           { 0.9995, 1.0, false }, { 0.9995, std::nextafter (1.0, 0.0), true },
                           { 1.0, 0.0, true }, { -1.0, 100.0, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.correlation << ", " << c.width);
        EXPECT_EQ (sor::isMonoPair (c.correlation, c.width), c.mono);
    }
}

TEST (StereoImage, MonoLossOfDegeneratePairs)
{
    const std::vector<float> zeros (100, 0.0f), ones (100, 1.0f);
    EXPECT_EQ (sor::computeMonoLossDb (nullptr, ones.data(), 100), 0.0);
    EXPECT_EQ (sor::computeMonoLossDb (ones.data(), ones.data(), 0), 0.0);
    EXPECT_EQ (sor::computeMonoLossDb (zeros.data(), zeros.data(), 100), 0.0);
    EXPECT_EQ (sor::computeMonoLossDb (ones.data(), ones.data(), 100), 0.0);
}
