#include "measure/KWeighting.h"
#include "measure/LoudnessGating.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

constexpr double minusInfinity = -std::numeric_limits<double>::infinity();

/** Block power whose loudness is `lufs`. */
double powerOf (double lufs)
{
    return std::pow (10.0, (lufs + 0.691) / 10.0);
}

struct GateCase
{
    const char* name;
    std::vector<double> loudnesses; // LUFS of each block
    double expected;
};

void PrintTo (const GateCase& c, std::ostream* os)
{
    *os << c.name;
}

class IntegratedGate : public ::testing::TestWithParam<GateCase> {};

TEST_P (IntegratedGate, KeepsBlocksAboveBothGates)
{
    const auto& c = GetParam();
    std::vector<double> powers;
    for (double l : c.loudnesses)
        powers.push_back (std::isinf (l) ? 0.0 : powerOf (l));

    const double result = bm::computeIntegratedLoudness (powers);
    if (std::isinf (c.expected))
        EXPECT_EQ (result, c.expected);
    else
        EXPECT_NEAR (result, c.expected, 1e-9);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, IntegratedGate,
    ::testing::Values (
        GateCase { "empty", {}, minusInfinity },
        GateCase { "silence", { minusInfinity, minusInfinity }, minusInfinity },
        // A block at exactly -70 LUFS lies on the absolute gate and is left out.
        GateCase { "allAtAbsoluteGate", { -70.0, -70.0, -80.0 }, minusInfinity },
        GateCase { "justAboveAbsoluteGate", { -69.99, -80.0 }, -69.99 },
        GateCase { "steady", { -23.0, -23.0, -23.0 }, -23.0 },
        // -40 is below the relative gate (mean of -20 and -40 minus 10 = about -32.6).
        GateCase { "relativeGateDropsQuietBlocks", { -20.0, -40.0, -20.0 }, -20.0 },
        // The mean of powers, not of loudness values: 10 log10((1 + 10^-0.5) / 2) above -20.
        GateCase { "powersAreAveraged", { -20.0, -25.0 }, -20.0 + 10.0 * std::log10 ((1.0 + std::pow (10.0, -0.5)) / 2.0) }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (IntegratedGate, RelativeGateIsStrict)
{
    // Two blocks placed so that the quiet one lies exactly on the relative gate: the mean of the
    // surviving powers is m, the gate L(m) - 10, and the quiet block's power is m / 10, which gives
    // p = 1 / 19 in exact arithmetic. In double, this neighbour of 1/19 lands on the gate to the bit.
    const double loud = 1.0;
    const double quiet = 0.052631578947368425;
    ASSERT_EQ (bm::loudnessOfPower (quiet), bm::loudnessOfPower ((loud + quiet) / 2.0) - 10.0);

    // On the gate is not above it: only the loud block counts.
    EXPECT_EQ (bm::computeIntegratedLoudness (std::vector<double> { loud, quiet }), bm::loudnessOfPower (loud));
}

struct RangeCase
{
    const char* name;
    std::vector<float> values;
    double expected;
};

void PrintTo (const RangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class LoudnessRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P (LoudnessRange, PercentilesOfGatedValues)
{
    const auto& c = GetParam();
    EXPECT_NEAR (bm::computeLoudnessRange (c.values.data(), c.values.size()), c.expected, 1e-5);
}

std::vector<float> ramp (int count, float start, float step)
{
    std::vector<float> values;
    for (int i = 0; i < count; ++i)
        values.push_back (start + step * (float) i);
    return values;
}

std::vector<float> shuffled (std::vector<float> values)
{
    std::reverse (values.begin(), values.end());
    std::rotate (values.begin(), values.begin() + (long) values.size() / 3, values.end());
    return values;
}

INSTANTIATE_TEST_SUITE_P (
    Cases, LoudnessRange,
    ::testing::Values (
        // 11 values: lround(10 * 0.95) = 10 (9.5 rounds away from zero), lround(1.0) = 1.
        RangeCase { "elevenValues", shuffled (ramp (11, -30.0f, 1.0f)), 9.0 },
        // 21 values: lround(19) = 19, lround(2.0) = 2.
        RangeCase { "twentyOneValues", shuffled (ramp (21, -30.0f, 0.5f)), 8.5 },
        RangeCase { "constant", std::vector<float> (50, -23.0f), 0.0 },
        RangeCase { "allAtOrBelowAbsoluteGate", { -70.0f, -75.0f, -90.0f, -70.0f }, 0.0 },
        RangeCase { "oneValueAboveGate", { -20.0f, -70.0f, -80.0f }, 0.0 },
        RangeCase { "empty", {}, 0.0 },
        // -50 is more than 20 LU below the energy mean and is dropped before ranking; kept, it would
        // be the 10th percentile of three values and the range would read 30.
        RangeCase { "relativeGate", { -50.0f, -20.0f, -21.0f }, 1.0 }),
    [] (const auto& info) { return std::string (info.param.name); });

} // namespace
