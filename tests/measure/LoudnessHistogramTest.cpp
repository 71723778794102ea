// The two loudness histograms against the full computations over the same values (computeIntegratedLoudness,
// computeLoudnessRange), on a day of seeded programmes, within the error bounds their headers state.

#include "measure/IntegratedLoudnessHistogram.h"
#include "measure/KWeighting.h"
#include "measure/LoudnessGating.h"
#include "measure/LoudnessRangeHistogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace
{

constexpr std::size_t blocksPerDay = 24 * 3600 * 10;

double powerOfLoudness (double lufs) { return std::pow (10.0, (lufs + 0.691) / 10.0); }

/** A programme's loudness, one value per 100 ms: levels held for a while, with a spread around them. */
struct Programme
{
    std::string name;
    double quietest, loudest;      // LUFS range the held levels are drawn from
    double spreadLu;               // spread of the values around the held level
    double silentShare;            // share of held stretches that are digital silence
    double shortestSeconds, longestSeconds;

    std::vector<double> loudness (std::size_t count, std::uint32_t seed) const
    {
        std::mt19937 generator (seed);
        std::vector<double> values;
        values.reserve (count);
        while (values.size() < count)
        {
            const auto held = (std::size_t) (10.0 * std::uniform_real_distribution<double> (shortestSeconds, longestSeconds) (generator));
            const bool silent = std::bernoulli_distribution (silentShare) (generator);
            const double level = std::uniform_real_distribution<double> (quietest, loudest) (generator);
            std::normal_distribution<double> around (level, spreadLu);
            for (std::size_t i = 0; i < held && values.size() < count; ++i)
                values.push_back (silent ? -200.0 : around (generator));
        }
        return values;
    }
};

const std::vector<Programme> programmes {
    // Levels jump across both gates, with silence and stretches under -70 LUFS: the relative gate
    // moves all the time and blocks keep crossing it.
    { "SteppedAcrossTheGates", -95.0, -3.0, 0.4, 0.1, 0.3, 6.0 },
    { "BroadcastWithPauses", -40.0, -18.0, 1.5, 0.05, 2.0, 60.0 },
    { "SteadyMaster", -10.0, -7.0, 0.8, 0.0, 10.0, 120.0 },
    // Far above full scale, into the coarse bins above +30 LUFS.
    { "AbsurdlyLoud", -20.0, 120.0, 2.0, 0.0, 1.0, 30.0 },
};

std::string programmeName (const ::testing::TestParamInfo<Programme>& info) { return info.param.name; }
void PrintTo (const Programme& p, std::ostream* os) { *os << p.name; }

class IntegratedHistogramOverADay : public ::testing::TestWithParam<Programme>
{
};

// Over a day and an hour of blocks, checked along the way: through the day (the blocks it keeps one by
// one), while the gate's bin holds few enough to compare, the histogram's figure is the full
// computation's to rounding; otherwise within its stated bound, 10 log10(n / (n - j)) LU with n blocks
// passing the exact gates and j of them within one bin (0.001 LU, 0.1 LU above +30 LUFS) of the
// relative gate; and within 0.0001 LU on every programme whose gate lies in the fine bins.
TEST_P (IntegratedHistogramOverADay, StaysWithinItsBoundOfTheFullComputation)
{
    const auto loudness = GetParam().loudness (blocksPerDay + 36000, 7u);
    std::vector<double> powers (loudness.size());
    std::transform (loudness.begin(), loudness.end(), powers.begin(), [] (double l) { return l < -150.0 ? 0.0 : powerOfLoudness (l); });

    bm::IntegratedLoudnessHistogram histogram;
    histogram.allocate();
    double largestError = 0.0;
    int checks = 0;

    for (std::size_t count = 1, next = 1; count <= powers.size(); ++count)
    {
        histogram.add (powers[count - 1]);
        if (count != next && count != powers.size())
            continue;
        next = next < 64 ? next + 1 : next * 5 / 4;

        const double exact = bm::computeIntegratedLoudness (powers.data(), count);
        const double measured = histogram.getIntegratedLoudness();
        ++checks;
        if (! std::isfinite (exact))
        {
            EXPECT_EQ (measured, exact) << count << " blocks";
            continue;
        }

        // The exact gate and how many passing blocks lie near it.
        double sum = 0.0;
        std::size_t above = 0;
        for (std::size_t i = 0; i < count; ++i)
            if (bm::loudnessOfPower (powers[i]) > bm::absoluteGateLufs)
            {
                sum += powers[i];
                ++above;
            }
        const double gate = std::max (bm::loudnessOfPower (sum / (double) above) - 10.0, bm::absoluteGateLufs);
        const double binWidth = gate < 30.0 ? 0.001 : 0.1;
        std::size_t passing = 0, nearGate = 0;
        for (std::size_t i = 0; i < count; ++i)
        {
            const double l = bm::loudnessOfPower (powers[i]);
            passing += l > gate ? 1 : 0;
            nearGate += (l > bm::absoluteGateLufs && std::abs (l - gate) <= binWidth) ? 1 : 0;
        }

        // Exact while every block of the gate's bin is kept and compared: through the day, in the fine bins.
        const bool compared = count <= bm::IntegratedLoudnessHistogram::keptBlocks
                           && nearGate <= (std::size_t) bm::IntegratedLoudnessHistogram::mostBlocksCompared;
        const double bound = compared ? 1e-9 : 10.0 * std::log10 ((double) passing / (double) (passing - nearGate)) + 1e-9;
        const double error = std::abs (measured - exact);
        EXPECT_LE (error, bound) << count << " blocks, " << nearGate << " of " << passing << " near the gate";

        if (gate < 30.0)
            largestError = std::max (largestError, error);
    }

    EXPECT_GE (checks, 60);
    EXPECT_LE (largestError, 1e-4) << "wherever the gate lies below +30 LUFS";
    RecordProperty ("largestErrorLu", std::to_string (largestError));
}

INSTANTIATE_TEST_SUITE_P (Programmes, IntegratedHistogramOverADay, ::testing::ValuesIn (programmes), programmeName);

TEST (IntegratedHistogram, GatesAsTheFullComputationDoes)
{
    bm::IntegratedLoudnessHistogram histogram;
    EXPECT_EQ (histogram.getIntegratedLoudness(), -std::numeric_limits<double>::infinity()) << "never allocated";
    histogram.add (1.0);
    EXPECT_EQ (histogram.getIntegratedLoudness(), -std::numeric_limits<double>::infinity()) << "never allocated";

    histogram.allocate();
    for (double power : { 0.0, powerOfLoudness (-70.0), std::numeric_limits<double>::infinity(), std::nan ("") })
        histogram.add (power);
    EXPECT_EQ (histogram.getIntegratedLoudness(), -std::numeric_limits<double>::infinity()) << "all gated out";

    // A loud block and one 30 LU below: the quiet one is under the relative gate.
    const double loud = powerOfLoudness (-10.0);
    histogram.add (loud);
    histogram.add (powerOfLoudness (-40.0));
    EXPECT_DOUBLE_EQ (histogram.getIntegratedLoudness(), bm::loudnessOfPower (loud));

    histogram.clear();
    EXPECT_EQ (histogram.getIntegratedLoudness(), -std::numeric_limits<double>::infinity());
    histogram.add (powerOfLoudness (-23.0));
    EXPECT_NEAR (histogram.getIntegratedLoudness(), -23.0, 1e-12) << "nothing of before the clear is left";
}

// -----------------------------------------------------------------------------------------------------

/** The 10th and 95th percentile ranks' values of the values computeLoudnessRange keeps, and how far each
    moves when the rank moves by up to `shift`. */
struct RangeReference
{
    double range = 0.0;
    double slack = 0.0;
};

RangeReference rangeReference (const std::vector<float>& values, std::size_t count)
{
    RangeReference reference;
    reference.range = bm::computeLoudnessRange (values.data(), count);

    double energy = 0.0;
    std::vector<double> kept;
    for (std::size_t i = 0; i < count; ++i)
        if (values[i] > -70.0f)
        {
            kept.push_back (values[i]);
            energy += std::pow (10.0, (kept.back() + 0.691) / 10.0);
        }
    if (kept.size() < 2)
        return reference;

    const double gate = 10.0 * std::log10 (std::max (energy / (double) kept.size(), 1e-30)) - 0.691 - 20.0;
    const double binWidth = gate < 30.0 ? 0.001 : 0.1;
    const auto nearGate = (std::size_t) std::count_if (kept.begin(), kept.end(), [&] (double v) { return std::abs (v - gate) <= binWidth; });
    std::erase_if (kept, [gate] (double v) { return ! (v > gate); });
    std::sort (kept.begin(), kept.end());
    if (kept.empty())
        return reference;

    // Half a bin at each percentile, plus as far as the ranks can slip through values near the gate.
    const auto m = (long) kept.size();
    for (double fraction : { 0.1, 0.95 })
    {
        const long r = std::min ((long) std::lround ((double) (m - 1) * fraction), m - 1);
        const long lo = std::max (0L, r - (long) nearGate), hi = std::min (m - 1, r + (long) nearGate);
        const double halfBin = kept[(std::size_t) r] < 30.0 ? 0.0005 : 0.05;
        reference.slack += halfBin + std::max (kept[(std::size_t) r] - kept[(std::size_t) lo], kept[(std::size_t) hi] - kept[(std::size_t) r]);
    }
    return reference;
}

class RangeHistogramOverADay : public ::testing::TestWithParam<Programme>
{
};

// A day of short-term values, checked along the way: within half a bin per percentile of the full
// computation when no value lies at the relative gate, and within the ranks' slip when some do.
TEST_P (RangeHistogramOverADay, StaysWithinItsBoundOfTheFullComputation)
{
    const auto loudness = GetParam().loudness (blocksPerDay, 11u);
    std::vector<float> values (loudness.size());
    std::transform (loudness.begin(), loudness.end(), values.begin(), [] (double l) { return (float) std::max (l, -120.0); });

    bm::LoudnessRangeHistogram histogram;
    histogram.allocate();
    int checks = 0;
    for (std::size_t count = 1, next = 1; count <= values.size(); ++count)
    {
        histogram.add (values[count - 1]);
        if (count != next && count != values.size())
            continue;
        next = next < 64 ? next + 1 : next * 3 / 2;

        const auto reference = rangeReference (values, count);
        EXPECT_NEAR (histogram.getLoudnessRange(), reference.range, reference.slack + 1e-9) << count << " values";
        ++checks;
    }
    EXPECT_GE (checks, 60);
}

INSTANTIATE_TEST_SUITE_P (Programmes, RangeHistogramOverADay, ::testing::ValuesIn (programmes), programmeName);

TEST (RangeHistogram, SmallCasesReadAsTheFullComputation)
{
    struct Case
    {
        const char* name;
        std::vector<float> values;
    };
    const std::vector<Case> cases {
        { "nothing", {} },
        { "one value", { -20.0f } },
        { "all at or below -70", { -70.0f, -80.0f, -120.0f, -70.0f } },
        { "constant", std::vector<float> (50, -23.0f) },
        { "eleven spread values", { -30.f, -29.f, -28.f, -27.f, -26.f, -25.f, -24.f, -23.f, -22.f, -21.f, -20.f } },
        { "twenty-one values and one under the relative gate",
          { -60.f, -30.f, -29.f, -28.f, -27.f, -26.f, -25.f, -24.f, -23.f, -22.f, -21.f, -20.f, -19.f, -18.f, -17.f,
            -16.f, -15.f, -14.f, -13.f, -12.f, -11.f, -10.f } },
    };

    bm::LoudnessRangeHistogram histogram;
    EXPECT_EQ (histogram.getLoudnessRange(), 0.0) << "never allocated";
    histogram.allocate();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        histogram.clear();
        for (float v : c.values)
            histogram.add (v);
        EXPECT_NEAR (histogram.getLoudnessRange(), bm::computeLoudnessRange (c.values.data(), c.values.size()), 0.001);
    }
}

} // namespace
