#include "measure/StereoMeasures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{

constexpr double pi = 3.141592653589793;
constexpr double minusInfinity = -std::numeric_limits<double>::infinity();

std::vector<float> sine (size_t count, double cyclesPerSample, double amplitude = 1.0)
{
    std::vector<float> x (count);
    for (size_t i = 0; i < count; ++i)
        x[i] = (float) (amplitude * std::sin (2.0 * pi * cyclesPerSample * (double) i));
    return x;
}

std::vector<float> scaled (std::vector<float> x, float gain)
{
    for (auto& v : x)
        v *= gain;
    return x;
}

std::vector<float> noise (size_t count, unsigned seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    std::vector<float> x (count);
    for (auto& v : x)
        v = uniform (generator);
    return x;
}

/** x scaled by 2^128 (exactly): a peak of 0.8 becomes about 2.7e38, near the largest float, 3.4e38. */
std::vector<float> nearFloatLimit (std::vector<float> x)
{
    for (auto& v : x)
        v = std::ldexp (v, 128);
    return x;
}

TEST (RmsDb, ReferenceSignals)
{
    const auto silence = std::vector<float> (4800, 0.0f);
    std::vector<float> square (4800);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 24) % 2 ? 1.0f : -1.0f;
    const auto fullSine = sine (48000, 997.0 / 48000.0);

    EXPECT_EQ (bm::computeRmsDb ({ silence.data() }, silence.size()), minusInfinity);
    EXPECT_EQ (bm::computeRmsDb ({}, 100), minusInfinity);
    EXPECT_EQ (bm::computeRmsDb ({ square.data() }, 0), minusInfinity);
    EXPECT_NEAR (bm::computeRmsDb ({ square.data() }, square.size()), 0.0, 1e-9);
    EXPECT_NEAR (bm::computeRmsDb ({ fullSine.data() }, fullSine.size()), -3.0103, 1e-3);
    // All channels together: a full-scale square beside silence is half the power.
    EXPECT_NEAR (bm::computeRmsDb ({ square.data(), silence.data() }, square.size()), -3.0103, 1e-3);
    // Below 1e-9 RMS there is nothing to show.
    const auto whisper = std::vector<float> (100, 5e-10f);
    EXPECT_EQ (bm::computeRmsDb ({ whisper.data() }, whisper.size()), minusInfinity);
    // A null channel is not a silent one: it does not count.
    EXPECT_NEAR (bm::computeRmsDb ({ square.data(), nullptr }, square.size()), 0.0, 1e-9);
    EXPECT_EQ (bm::computeRmsDb ({ nullptr }, square.size()), minusInfinity);
}

struct PairCase
{
    const char* name;
    std::vector<float> left;
    std::vector<float> right;
    double width;
    double correlation;
    double widthTolerance;
    double correlationTolerance;
};

void PrintTo (const PairCase& c, std::ostream* os)
{
    *os << c.name;
}

class StereoPair : public ::testing::TestWithParam<PairCase> {};

TEST_P (StereoPair, WidthAndCorrelation)
{
    const auto& c = GetParam();
    EXPECT_NEAR (bm::computeStereoWidth (c.left.data(), c.right.data(), c.left.size()), c.width, c.widthTolerance);
    EXPECT_NEAR (bm::computeCorrelation (c.left.data(), c.right.data(), c.left.size()), c.correlation, c.correlationTolerance);
}

const auto tone = sine (4800, 0.01, 0.8);

INSTANTIATE_TEST_SUITE_P (
    Pairs, StereoPair,
    ::testing::Values (PairCase { "identical", tone, tone, 0.0, 1.0, 1e-9, 1e-9 },
                       PairCase { "rightSilent", tone, std::vector<float> (4800, 0.0f), 100.0, 1.0, 1e-9, 0.0 },
                       PairCase { "opposite", tone, scaled (tone, -1.0f), 100.0, -1.0, 1e-9, 1e-9 },
                       PairCase { "silence", std::vector<float> (4800, 0.0f), std::vector<float> (4800, 0.0f), 0.0, 1.0, 0.0, 0.0 },
                       PairCase { "uncorrelatedNoise", noise (48000, 1), noise (48000, 2), 100.0, 0.0, 1.0, 0.02 },
                       // Samples near the float limit (about +770 dBFS): their sums and differences
                       // overflow a float, yet the figures are those of the same signals at any level.
                       PairCase { "identicalNearFloatLimit", nearFloatLimit (tone), nearFloatLimit (tone), 0.0, 1.0, 1e-9, 1e-9 },
                       PairCase { "oppositeNearFloatLimit", nearFloatLimit (tone), scaled (nearFloatLimit (tone), -1.0f), 100.0, -1.0, 1e-9, 1e-9 },
                       PairCase { "rightSilentNearFloatLimit", nearFloatLimit (tone), std::vector<float> (4800, 0.0f), 100.0, 1.0, 1e-9, 0.0 },
                       PairCase { "uncorrelatedNoiseNearFloatLimit", nearFloatLimit (noise (48000, 1)), nearFloatLimit (noise (48000, 2)), 100.0, 0.0, 1.0, 0.02 }),
    [] (const auto& info) { return std::string (info.param.name); });

// The level figures of samples near the float limit: finite, and where they are levels, that level.
TEST (NearFloatLimit, RmsAndGoniometerStayFinite)
{
    const float limit = 3e38f;
    std::vector<float> plus (4800, limit), minus (4800, -limit);
    const double limitDb = 20.0 * std::log10 ((double) limit);

    EXPECT_NEAR (bm::computeRmsDb ({ plus.data(), minus.data() }, plus.size()), limitDb, 1e-9);

    std::vector<float> points;
    bm::sampleGoniometerPoints (plus.data(), minus.data(), plus.size(), 384, points);
    ASSERT_EQ (points.size(), 2u * 384u);
    for (std::size_t k = 0; k < points.size(); k += 2)
    {
        EXPECT_FLOAT_EQ (points[k], -1.0f) << "side of opposite channels";
        EXPECT_FLOAT_EQ (points[k + 1], 0.0f) << "mid of opposite channels";
    }
}

TEST (StereoPair, MissingChannelsAndEmptyWindows)
{
    EXPECT_EQ (bm::computeStereoWidth (tone.data(), nullptr, tone.size()), 0.0);
    EXPECT_EQ (bm::computeStereoWidth (tone.data(), tone.data(), 0), 0.0);
    EXPECT_EQ (bm::computeCorrelation (tone.data(), nullptr, tone.size()), 1.0);
    EXPECT_EQ (bm::computeCorrelation (nullptr, tone.data(), tone.size()), 1.0);
    EXPECT_EQ (bm::computeCorrelation (tone.data(), tone.data(), 0), 1.0);
}

TEST (Goniometer, StrideAndDeterminism)
{
    const auto left = sine (4096, 0.013, 0.9);
    const auto right = sine (4096, 0.007, 0.4);
    std::vector<float> points, again;
    bm::sampleGoniometerPoints (left.data(), right.data(), left.size(), 384, points);
    bm::sampleGoniometerPoints (left.data(), right.data(), left.size(), 384, again);

    // Stride 4096 / 384 = 10: 410 strides, so the point limit (384) ends the walk.
    EXPECT_EQ (points.size(), 2u * 384u);
    EXPECT_EQ (points, again);
    for (float v : points)
    {
        EXPECT_GE (v, -1.0f);
        EXPECT_LE (v, 1.0f);
    }
}

TEST (Goniometer, PicksOneJitteredSamplePerStride)
{
    // A ramp makes each point tell which sample it came from; side = 0 because right is null.
    std::vector<float> ramp (4096);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float) (i + 1) / 4096.0f;
    std::vector<float> points;
    bm::sampleGoniometerPoints (ramp.data(), nullptr, ramp.size(), 384, points);

    ASSERT_EQ (points.size(), 2u * 384u);
    for (size_t p = 0; p < 384; ++p)
    {
        EXPECT_EQ (points[2 * p], 0.0f);
        const double sampleIndex = points[2 * p + 1] * 4096.0 - 1.0;
        EXPECT_GE (sampleIndex, 10.0 * (double) p - 0.01);
        EXPECT_LT (sampleIndex, 10.0 * (double) p + 10.0);
    }

    // The jitter comes from a generator with a fixed seed, so the picks are always these: the first ten
    // strides take samples 0, 16, 22, 32, 41, 53, 63, 77, 80 and 96.
    const double firstPicks[] = { 0, 16, 22, 32, 41, 53, 63, 77, 80, 96 };
    for (size_t p = 0; p < std::size (firstPicks); ++p)
        EXPECT_NEAR (points[2 * p + 1] * 4096.0 - 1.0, firstPicks[p], 1e-3) << "point " << p;
}

TEST (Goniometer, LeftOnlyLiesOnTheDiagonal)
{
    const auto left = sine (4096, 0.01);
    const std::vector<float> right (4096, 0.0f);
    std::vector<float> points;
    bm::sampleGoniometerPoints (left.data(), right.data(), left.size(), 384, points);
    ASSERT_FALSE (points.empty());
    for (size_t p = 0; p < points.size(); p += 2)
        EXPECT_FLOAT_EQ (points[p], -points[p + 1]);
}

TEST (Goniometer, QuietOrDegenerateWindowsGiveFewOrNoPoints)
{
    std::vector<float> points { 1.0f, 2.0f };
    const std::vector<float> tiny (4096, 5e-7f);
    bm::sampleGoniometerPoints (tiny.data(), tiny.data(), tiny.size(), 384, points);
    EXPECT_TRUE (points.empty());

    const auto left = sine (4096, 0.01);
    bm::sampleGoniometerPoints (nullptr, left.data(), left.size(), 384, points);
    EXPECT_TRUE (points.empty());
    bm::sampleGoniometerPoints (left.data(), left.data(), 0, 384, points);
    EXPECT_TRUE (points.empty());
    bm::sampleGoniometerPoints (left.data(), left.data(), left.size(), 0, points);
    EXPECT_TRUE (points.empty());

    // Mostly near-silence with one loud sample: the near-silent picks are skipped.
    std::vector<float> sparse (4096, 1e-6f);
    sparse[2000] = 1.0f;
    bm::sampleGoniometerPoints (sparse.data(), sparse.data(), sparse.size(), 384, points);
    EXPECT_LT (points.size(), 2u * 384u);

    // Fewer samples than points: a stride of one, one point per sample.
    const auto shortWindow = sine (100, 0.01, 0.5);
    bm::sampleGoniometerPoints (shortWindow.data(), nullptr, shortWindow.size(), 384, points);
    EXPECT_LE (points.size(), 2u * 100u);
    EXPECT_GE (points.size(), 2u * 95u);
}

} // namespace
