#include "measure/GatedLoudnessIntegrator.h"

#include "support/Libebur128Oracle.h"
#include "support/SignalSynthesis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace
{

constexpr double minusInfinity = -std::numeric_limits<double>::infinity();

std::vector<float> sine997 (double rate, double seconds, double amplitude = 1.0)
{
    const auto signal = bmtest::sineSignal (rate, 997.0, 0.0,
                                            std::vector<float> ((size_t) std::lround (seconds * rate), (float) amplitude), 1);
    return signal.channels.front();
}

/** Feeds `numChannels` copies of `samples` in chunks of `chunk` samples. */
void feed (bm::GatedLoudnessIntegrator& meter, const std::vector<float>& samples, int numChannels, int chunk = 512)
{
    std::vector<const float*> channels ((size_t) numChannels);
    for (size_t start = 0; start < samples.size(); start += (size_t) chunk)
    {
        for (auto& c : channels)
            c = samples.data() + start;
        meter.process (channels.data(), numChannels, (int) std::min ((size_t) chunk, samples.size() - start));
    }
}

TEST (GatedLoudnessIntegrator, FullScale997HzSine)
{
    const auto samples = sine997 (48000.0, 5.0);
    struct Case { int channels; double expected; };
    for (const auto [channels, expected] : { Case { 1, -3.05 }, Case { 2, -0.04 } })
    {
        SCOPED_TRACE (channels);
        bm::GatedLoudnessIntegrator meter;
        meter.prepare (48000.0, 2);
        feed (meter, samples, channels);
        EXPECT_NEAR (meter.getIntegratedLoudness(), expected, 0.01);
    }
}

TEST (GatedLoudnessIntegrator, BlocksFollowTheWindowAndHop)
{
    // 44.1 kHz: window lround(17640) and hop lround(4410) samples.
    bm::GatedLoudnessIntegrator meter;
    meter.prepare (44100.0, 1);
    ASSERT_EQ (meter.getWindowLength(), 17640);
    ASSERT_EQ (meter.getHopLength(), 4410);

    const auto samples = sine997 (44100.0, 1.0, 0.5);
    const auto feedCount = [&] (size_t count) { feed (meter, std::vector<float> (samples.begin(), samples.begin() + (long) count), 1, 333); };

    feedCount (17639);
    EXPECT_EQ (meter.getNumBlocks(), 0u);
    EXPECT_EQ (meter.getIntegratedLoudness(), minusInfinity);
    feedCount (1);
    EXPECT_EQ (meter.getNumBlocks(), 1u);
    EXPECT_GT (meter.getIntegratedLoudness(), -20.0);
    feedCount (4409);
    EXPECT_EQ (meter.getNumBlocks(), 1u);
    feedCount (1);
    EXPECT_EQ (meter.getNumBlocks(), 2u);

    // Odd rates round half away from zero: 0.1 * 22055 = 2205.5 becomes 2206.
    meter.prepare (22055.0, 1);
    EXPECT_EQ (meter.getWindowLength(), 8822);
    EXPECT_EQ (meter.getHopLength(), 2206);
}

TEST (GatedLoudnessIntegrator, ResetAndPrepareStartAfresh)
{
    const auto loud = sine997 (48000.0, 2.0, 0.5);
    bm::GatedLoudnessIntegrator meter;
    meter.prepare (48000.0, 2);
    feed (meter, loud, 2);
    const double first = meter.getIntegratedLoudness();
    ASSERT_GT (first, -10.0);

    meter.reset();
    EXPECT_EQ (meter.getNumBlocks(), 0u);
    EXPECT_EQ (meter.getIntegratedLoudness(), minusInfinity);
    feed (meter, loud, 2);
    EXPECT_DOUBLE_EQ (meter.getIntegratedLoudness(), first);

    meter.prepare (48000.0, 2);
    EXPECT_EQ (meter.getIntegratedLoudness(), minusInfinity);
    feed (meter, loud, 2);
    EXPECT_DOUBLE_EQ (meter.getIntegratedLoudness(), first);
}

TEST (GatedLoudnessIntegrator, SilenceAndNonFiniteSamplesReadNothing)
{
    std::vector<float> samples (48000 * 2, 0.0f);
    for (size_t i = 0; i < samples.size(); i += 7)
        samples[i] = (i % 2) ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();

    bm::GatedLoudnessIntegrator meter;
    meter.prepare (48000.0, 2);
    feed (meter, samples, 2);
    EXPECT_GT (meter.getNumBlocks(), 0u);
    EXPECT_EQ (meter.getIntegratedLoudness(), minusInfinity);

    // Non-finite samples leave no trace in the filters: a sine afterwards reads as if fed alone.
    const auto tone = sine997 (48000.0, 2.0, 0.5);
    bm::GatedLoudnessIntegrator clean;
    clean.prepare (48000.0, 2);
    feed (clean, tone, 2);
    meter.reset();
    feed (meter, tone, 2);
    EXPECT_DOUBLE_EQ (meter.getIntegratedLoudness(), clean.getIntegratedLoudness());
}

TEST (GatedLoudnessIntegrator, ChannelsBeyondThePreparedCountAreIgnored)
{
    const auto tone = sine997 (48000.0, 1.0, 0.5);
    bm::GatedLoudnessIntegrator one, two;
    one.prepare (48000.0, 1);
    two.prepare (48000.0, 2);
    feed (one, tone, 2);
    feed (two, tone, 1);
    EXPECT_DOUBLE_EQ (one.getIntegratedLoudness(), two.getIntegratedLoudness());
}

// Every block counts however long the measurement runs: an hour and ten minutes whose last ten minutes
// are much louder, against libebur128 over the same samples at the hour and at the end (a list that
// stopped at one hour would keep the first value).
TEST (GatedLoudnessIntegrator, KeepsEveryBlockPastTheFirstHour)
{
    // The blocks and the gates are the same at any rate; 4 kHz keeps an hour of feeding cheap.
    constexpr double rate = 4000.0;
    bm::GatedLoudnessIntegrator meter;
    meter.prepare (rate, 1);
    bmtest::Libebur128Stream oracle (1, rate);
    const double offset = bmtest::highPassNormalisationOffsetLu (rate);

    // Speech-like alternation of a louder and a much quieter level, then a loud ending.
    const auto levelAt = [] (int second) { return second >= 3600 ? 0.5 : (second % 12 < 7 ? 0.1 : 0.01); };
    std::vector<float> second ((size_t) rate);
    const std::vector<const float*> channels { second.data() };
    std::uint32_t noise = 12345u;
    double firstHour = 0.0;

    for (int s = 0; s < 4200; ++s)
    {
        for (auto& x : second)
        {
            noise = noise * 1664525u + 1013904223u;
            x = (float) (levelAt (s) * ((double) noise / 2147483648.0 - 1.0));
        }
        meter.process (channels.data(), 1, (int) second.size());
        oracle.add (channels, second.size());

        if (s == 3599)
        {
            firstHour = meter.getIntegratedLoudness();
            EXPECT_NEAR (firstHour, oracle.integratedLufs() - offset, 1e-4) << "after one hour";
        }
    }

    EXPECT_EQ (meter.getNumBlocks(), 41997u) << "ten blocks a second after the first 400 ms";
    EXPECT_NEAR (meter.getIntegratedLoudness(), oracle.integratedLufs() - offset, 1e-4) << "at the end";
    EXPECT_GT (meter.getIntegratedLoudness() - firstHour, 3.0) << "the loud ending counts";

    meter.reset();
    EXPECT_EQ (meter.getNumBlocks(), 0u);
    EXPECT_EQ (meter.getIntegratedLoudness(), minusInfinity);
}

// At low rates the true rate is measured wherever the K-weighting is stable (against libebur128, less
// its high-pass offset); below that nothing is recorded rather than a wrong figure.
TEST (GatedLoudnessIntegrator, LowRatesMeasureTheirTrueRateOrNothing)
{
    for (double rate : { 3000.0, 4000.0, 6000.0 })
    {
        SCOPED_TRACE (rate);
        const auto signal = bmtest::noiseSignal (rate, 3u, bmtest::steppedEnvelope (rate, { { -20.0, 3.0 }, { -32.0, 2.0 } }, 0.01), 2);
        const auto channels = signal.pointers();

        bm::GatedLoudnessIntegrator meter;
        meter.prepare (rate, 2);
        meter.process (channels.data(), 2, (int) signal.numSamples());

        if (rate < 3364.0)
        {
            EXPECT_EQ (meter.getNumBlocks(), 0u);
            EXPECT_EQ (meter.getIntegratedLoudness(), minusInfinity);
            continue;
        }
        const auto oracle = bmtest::measureWithLibebur128 (channels, signal.numSamples(), rate, bmtest::OracleModes::integrated);
        EXPECT_NEAR (meter.getIntegratedLoudness(), oracle.integratedLufs - bmtest::highPassNormalisationOffsetLu (rate), 0.01);
    }
}

/** Two-stage gated loudness of the first `count` block powers, the slow obvious way: the blocks above
    -70 LUFS, then those above their mean less 10 LU. */
double plainGatedLoudness (const std::vector<double>& powers, size_t count)
{
    const auto lufs = [] (double power) { return -0.691 + 10.0 * std::log10 (power); };
    const auto meanAbove = [&] (double gateLufs)
    {
        double sum = 0.0;
        size_t n = 0;
        for (size_t i = 0; i < count; ++i)
            if (lufs (powers[i]) > gateLufs)
            {
                sum += powers[i];
                ++n;
            }
        return n > 0 ? sum / (double) n : 0.0;
    };
    const double absolute = meanAbove (-70.0);
    return absolute > 0.0 ? lufs (meanAbove (lufs (absolute) - 10.0)) : minusInfinity;
}

// After every call, however the stream is cut, each entry publishes the gated loudness of exactly the
// blocks complete so far: 400 ms from the first sample, then every 100 ms, each summed plainly from the
// same energies. A shifted hop or a late first block may leave the final figure almost as it was; the
// figures on the way show it. The entry that takes energies and the one that K-weights samples itself
// agree bit for bit. At 22055 Hz a block is not a whole number of hops (8822 and 2206 samples).
TEST (GatedLoudnessIntegrator, EveryCallPublishesTheLoudnessOfTheBlocksSoFar)
{
    const auto publishes = [] (const bm::GatedLoudnessIntegrator& meter, size_t blocks, double lufs)
    {
        const double published = meter.getIntegratedLoudness();
        const bool same = lufs == minusInfinity ? published == lufs : std::abs (published - lufs) <= 1e-9;
        if (same && meter.getNumBlocks() == blocks)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "published " << published << " LUFS over " << meter.getNumBlocks()
                                             << " blocks, expected " << lufs << " LUFS over " << blocks;
    };

    for (const double rate : { 44100.0, 22055.0 })
    {
        SCOPED_TRACE (rate);
        const auto window = (size_t) std::lround (0.4 * rate), hop = (size_t) std::lround (0.1 * rate);
        const auto signal = bmtest::noiseSignal (rate, 8u, bmtest::steppedEnvelope (rate, { { -18.0, 2.0 }, { -40.0, 1.0 } }, 0.01), 2);
        const auto channels = signal.pointers();

        bm::BiquadCoefficients shelf, highPass;
        bm::designKWeighting (rate, shelf, highPass);
        bm::BiquadState s[2], h[2];
        std::vector<double> energies (signal.numSamples());
        for (size_t i = 0; i < energies.size(); ++i)
            for (int c = 0; c < 2; ++c)
            {
                const double y = bm::biquadStep (highPass, h[c], bm::biquadStep (shelf, s[c], channels[(size_t) c][i]));
                energies[i] += y * y;
            }

        std::vector<double> blockPowers;
        for (size_t start = 0; start + window <= energies.size(); start += hop)
        {
            double sum = 0.0;
            for (size_t i = start; i < start + window; ++i)
                sum += energies[i];
            blockPowers.push_back (sum / (double) window);
        }

        bm::GatedLoudnessIntegrator fromSamples, fromEnergies;
        fromSamples.prepare (rate, 2);
        fromEnergies.prepare (rate, 2);

        for (size_t start = 0, chunk = 1; start < energies.size(); start += chunk, chunk = chunk * 3 % 1021 + 1)
        {
            chunk = std::min (chunk, energies.size() - start);
            const std::vector<const float*> pieces { channels[0] + start, channels[1] + start };
            fromSamples.process (pieces.data(), 2, (int) chunk);
            fromEnergies.processEnergies (energies.data() + start, (int) chunk);

            const size_t fed = start + chunk;
            const size_t blocks = fed >= window ? (fed - window) / hop + 1 : 0;
            const double expected = plainGatedLoudness (blockPowers, blocks);
            SCOPED_TRACE (::testing::Message() << fed << " samples fed");
            ASSERT_TRUE (publishes (fromEnergies, blocks, expected)) << "energies";
            ASSERT_TRUE (publishes (fromSamples, blocks, expected)) << "samples";
            ASSERT_EQ (fromEnergies.getIntegratedLoudness(), fromSamples.getIntegratedLoudness());
        }
        EXPECT_EQ (fromSamples.getNumBlocks(), blockPowers.size());
    }
}

TEST (GatedLoudnessIntegrator, UnpreparedReadsNothing)
{
    bm::GatedLoudnessIntegrator meter;
    const std::vector<float> samples (100, 0.5f);
    const float* channel = samples.data();
    meter.process (&channel, 1, 100);
    EXPECT_EQ (meter.getNumBlocks(), 0u);
    EXPECT_EQ (meter.getIntegratedLoudness(), minusInfinity);
}

} // namespace
