#include "measure/KWeighting.h"

#include "support/LoudnessPrediction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

TEST (KWeighting, CoefficientsAt48kHz)
{
    bm::BiquadCoefficients shelf, highPass;
    bm::designKWeighting (48000.0, shelf, highPass);

    EXPECT_NEAR (shelf.b0, 1.53512, 1e-5);
    EXPECT_NEAR (highPass.b0, 0.99502993, 1e-8);
    EXPECT_NEAR (highPass.b1, -1.99005985, 1e-8);
    EXPECT_NEAR (highPass.b2, 0.99502993, 1e-8);
    EXPECT_NEAR (highPass.a1, -1.99004745, 1e-8);
    EXPECT_NEAR (highPass.a2, 0.99007225, 1e-8);
}

struct GainCase
{
    double rate;
    double frequency;
    double gainDb;   // K-weighting power gain; BS.1770's curve, less the 0.04 dB of the normalised high-pass
    double tolerance;
};

void PrintTo (const GainCase& c, std::ostream* os)
{
    *os << c.frequency << " Hz at " << c.rate << " Hz";
}

class KWeightingResponse : public ::testing::TestWithParam<GainCase> {};

// The response has the shape BS.1770 draws: +0.69 dB at 1 kHz (which is why 0.691 is subtracted),
// about +4 dB above the shelf, and a steep fall below the 38 Hz corner; the same at every rate.
TEST_P (KWeightingResponse, FollowsTheWeightingCurve)
{
    const auto& c = GetParam();
    EXPECT_NEAR (10.0 * std::log10 (bmtest::kWeightingPowerGain (c.frequency, c.rate)), c.gainDb, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P (Rates, KWeightingResponse,
                          ::testing::Values (GainCase { 48000, 1000, 0.691 - 0.043, 0.02 },
                                             GainCase { 44100, 1000, 0.691 - 0.047, 0.02 },
                                             GainCase { 96000, 1000, 0.691 - 0.022, 0.02 },
                                             GainCase { 48000, 10000, 4.0, 0.1 },
                                             GainCase { 96000, 10000, 4.0, 0.1 },
                                             GainCase { 48000, 20, -14.0, 1.5 }));

// The shelf's bilinear design turns unstable at twice its 1681.97 Hz centre (3363.95 Hz): loudness is
// measured above that rate and nowhere else. Far below it the design's tangent wraps round and can give
// stable-looking coefficients (1500 Hz does) that still weigh nothing like the curve.
TEST (KWeighting, LoudnessIsMeasurableOnlyWhereTheDesignIsStable)
{
    struct Case
    {
        double rate;
        bool measurable;
    };
    const Case cases[] = { { 1500.0, false }, { 0.001, false }, { 3000.0, false }, { 3363.0, false }, { 3364.0, true }, { 4000.0, true }, { 6000.0, true },
                           { 48000.0, true }, { 768000.0, true }, { 0.0, false }, { -48000.0, false },
                           { std::nan (""), false }, { std::numeric_limits<double>::infinity(), false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        EXPECT_EQ (bm::canMeasureLoudness (c.rate), c.measurable);
    }

    // Just below the limit the shelf's feedback exceeds 1: a filter run there would grow without bound.
    bm::BiquadCoefficients shelf, highPass;
    bm::designKWeighting (3000.0, shelf, highPass);
    EXPECT_GT (shelf.a2, 1.0);
}

TEST (BiquadStep, IdentitySectionPassesInput)
{
    const bm::BiquadCoefficients identity;
    bm::BiquadState state;
    for (double x : { 0.5, -0.25, 1.0, 0.0 })
        EXPECT_EQ (bm::biquadStep (identity, state, x), x);
    EXPECT_EQ (state.x1, 0.0);
    EXPECT_EQ (state.x2, 1.0);
}

} // namespace
