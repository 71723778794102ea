#include "measure/TruePeak.h"

#include "support/SignalSynthesis.h"
#include "support/TruePeakReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{

constexpr double pi = 3.141592653589793;

using bmtest::referenceTruePeak;

double samplePeak (const std::vector<float>& x)
{
    return bm::computeSamplePeak ({ x.data() }, x.size());
}

TEST (TruePeak, QuarterRateSineAt45Degrees)
{
    // Samples +-0.7071 (-3.01 dBFS); the sine's own peak of 1 lies midway between them.
    const auto x = bmtest::sineSignal (48000.0, 12000.0, pi / 4, std::vector<float> (4800, 1.0f), 1).channels.front();
    const double peak = samplePeak (x);
    EXPECT_NEAR (peak, 0.70711, 1e-5);
    EXPECT_NEAR (bm::computeTruePeak ({ x.data() }, x.size(), peak), 1.0083, 1e-4);
}

TEST (TruePeak, FullScale997HzSine)
{
    const auto x = bmtest::sineSignal (48000.0, 997.0, 0.0, std::vector<float> (48000, 1.0f), 1).channels.front();
    EXPECT_NEAR (bm::computeTruePeak ({ x.data() }, x.size(), samplePeak (x)), 1.0001, 1e-4);
}

TEST (TruePeak, ShortInputsReturnThePeakAndStayInBounds)
{
    // Exactly sized buffers, so that any read past the end shows under AddressSanitizer; a loud
    // inter-sample pattern that would read far above 1 if any centre were evaluated.
    for (size_t count = 0; count < 10; ++count)
    {
        SCOPED_TRACE (count);
        std::vector<float> x (count);
        for (size_t i = 0; i < count; ++i)
            x[i] = (i % 2) ? 1.0f : -1.0f;
        EXPECT_EQ (bm::computeTruePeak ({ x.data(), x.data() }, count, 0.75), 0.75);
    }

    // Ten samples make one centre, sample 4, with taps 1 to 8.
    std::vector<float> ten { 0, 0, 0, 0, 1, 1, 0, 0, 0, 0 };
    EXPECT_GT (bm::computeTruePeak ({ ten.data() }, ten.size(), 1.0), 1.0);
}

TEST (TruePeak, EvaluatesExactlyTheCentresFromFourToCountMinusSix)
{
    // A pair of full-scale samples overshoots between them, and only there: placed at every position
    // of buffers of every short length, it shows whether its interval's centre was evaluated. The
    // reference evaluates exactly centres 4 to count - 6, so one centre too many or too few at either
    // end shows, even where it stays inside the buffer.
    for (size_t count = 2; count <= 20; ++count)
    {
        for (size_t at = 0; at + 1 < count; ++at)
        {
            SCOPED_TRACE (testing::Message() << "count " << count << ", pair at " << at);
            std::vector<float> x (count, 0.0f);
            x[at] = x[at + 1] = 1.0f;
            EXPECT_DOUBLE_EQ (bm::computeTruePeak ({ x.data() }, count, 1.0), referenceTruePeak (x, 1.0, 0.6));
        }
    }
}

TEST (TruePeak, ACentreExactlyAtTheThresholdIsEvaluated)
{
    // With a peak of 1.25 the threshold 0.6 * 1.25 is exactly 0.75. The only centre (sample 4) holds
    // 0.75 and its interval overshoots to about 1.79 in this alternating pattern.
    const std::vector<float> x { 0.0f, -1.25f, 1.25f, -1.25f, 0.75f, 1.25f, -1.25f, 1.25f, -1.25f, 0.0f };
    ASSERT_EQ (0.6 * 1.25, 0.75);
    const double truePeak = bm::computeTruePeak ({ x.data() }, x.size(), 1.25);
    EXPECT_NEAR (truePeak, 1.79, 0.01);
    EXPECT_DOUBLE_EQ (truePeak, referenceTruePeak (x, 1.25, 0.6));
}

TEST (TruePeak, IntervalsBelowThresholdAreNotInterpolated)
{
    // Between the 0.5 sample and the 1.0 sample the signal would overshoot, but the interval's left
    // sample lies below 0.6 of the peak; the interval after the 1.0 sample is interpolated.
    std::vector<float> x (20, 0.0f);
    x[8] = 0.5f;
    x[9] = 1.0f;
    const double fast = bm::computeTruePeak ({ x.data() }, x.size(), 1.0);
    const double full = referenceTruePeak (x, 1.0);
    ASSERT_GT (full, fast);
    EXPECT_GE (fast, 1.0);

    std::vector<float> afterOnly (20, 0.0f);
    afterOnly[9] = 1.0f;
    EXPECT_DOUBLE_EQ (fast, bm::computeTruePeak ({ afterOnly.data() }, afterOnly.size(), 1.0));
}

TEST (TruePeak, MatchesTheDefinitionOnRandomSignals)
{
    // Seeded random signals on one and two channels, with peaks set by loud outliers.
    std::mt19937 generator (99u);
    std::normal_distribution<float> normal (0.0f, 0.3f);
    for (int trial = 0; trial < 20; ++trial)
    {
        SCOPED_TRACE (trial);
        std::vector<float> a (997), b (997);
        for (size_t i = 0; i < a.size(); ++i)
        {
            a[i] = std::clamp (normal (generator), -1.0f, 1.0f);
            b[i] = std::clamp (normal (generator), -1.0f, 1.0f);
        }
        const double peak = std::max (samplePeak (a), samplePeak (b));
        const double fast = bm::computeTruePeak ({ a.data(), b.data() }, a.size(), peak);

        const double thresholded = std::max (referenceTruePeak (a, peak, 0.6), referenceTruePeak (b, peak, 0.6));
        const double everyCentre = std::max (referenceTruePeak (a, peak), referenceTruePeak (b, peak));
        EXPECT_NEAR (fast, thresholded, 1e-12);
        EXPECT_LE (fast, everyCentre + 1e-12);
        EXPECT_GE (fast, peak);
    }
}

} // namespace
