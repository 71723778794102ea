#include "measure/StereoMeasures.h"

#include "measure/Decibels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace bm
{

double computeRmsDb (const std::vector<const float*>& channels, std::size_t count) noexcept
{
    double sum = 0.0;
    std::size_t listed = 0;
    for (const float* x : channels)
    {
        if (x == nullptr)
            continue;
        ++listed;
        for (std::size_t i = 0; i < count; ++i)
            sum += (double) x[i] * (double) x[i];
    }
    return rmsDbOfSum (sum, (double) listed * (double) count);
}

double rmsDbOfSum (double sumOfSquares, double numValues) noexcept
{
    if (! (numValues > 0.0))
        return -std::numeric_limits<double>::infinity();

    const double rms = std::sqrt (sumOfSquares / numValues);
    // Below 1e-9 (-180 dB) there is nothing worth showing.
    if (! (rms >= 1e-9))
        return -std::numeric_limits<double>::infinity();
    return amplitudeToDb (rms);
}

double computeStereoWidth (const float* left, const float* right, std::size_t count) noexcept
{
    if (left == nullptr || right == nullptr || count == 0)
        return 0.0;

    double sideSum = 0.0, midSum = 0.0;
    for (std::size_t i = 0; i < count; ++i)
    {
        // Formed in double: in float, the sum or difference of two samples near the float limit
        // overflows to infinity and the width would come out NaN.
        const double l = left[i], r = right[i];
        const double side = (l - r) * 0.5;
        const double mid = (l + r) * 0.5;
        sideSum += side * side;
        midSum += mid * mid;
    }
    return stereoWidthOfSums (sideSum, midSum, (double) count);
}

double stereoWidthOfSums (double sideSquares, double midSquares, double count) noexcept
{
    if (! (count > 0.0))
        return 0.0;

    const double S = std::sqrt (sideSquares / count);
    const double M = std::sqrt (midSquares / count);
    if (! (M + S >= 1e-9))
        return 0.0;
    // Opposite channels would read 200; the display scale ends at 100.
    return std::min (200.0 * S / (M + S), 100.0);
}

double computeCorrelation (const float* left, const float* right, std::size_t count) noexcept
{
    if (left == nullptr || right == nullptr || count == 0)
        return 1.0;

    double a = 0.0, l = 0.0, r = 0.0;
    for (std::size_t i = 0; i < count; ++i)
    {
        const double L = left[i], R = right[i];
        a += L * R;
        l += L * L;
        r += R * R;
    }
    return correlationOfSums (a, l, r);
}

double correlationOfSums (double products, double leftSquares, double rightSquares) noexcept
{
    const double d = std::sqrt (rightSquares * leftSquares);
    if (! (d >= 1e-12))
        return 1.0;
    return std::clamp (products / d, -1.0, 1.0);
}

void sampleGoniometerPoints (const float* left, const float* right, std::size_t count, int maxPoints,
                             std::vector<float>& out)
{
    out.clear();
    if (left == nullptr || count == 0 || maxPoints <= 0)
        return;

    const float* R = right != nullptr ? right : left;
    double peak = 0.0;
    for (std::size_t i = 0; i < count; ++i)
        peak = std::max ({ peak, (double) std::abs (left[i]), (double) std::abs (R[i]) });

    sampleGoniometerPointsWithPeak (left, right, count, maxPoints, peak, out);
}

void sampleGoniometerPointsWithPeak (const float* left, const float* right, std::size_t count, int maxPoints,
                                     double peak, std::vector<float>& out)
{
    out.clear();
    if (left == nullptr || count == 0 || maxPoints <= 0 || ! (peak >= 1e-6))
        return;

    const float* R = right != nullptr ? right : left;
    const float* L = left;

    const std::size_t limit = (std::size_t) maxPoints;
    const std::size_t stride = std::max<std::size_t> (1, count / limit);
    out.reserve (2 * limit);

    // Linear congruential generator with a fixed seed: jitter inside each stride, same points every time.
    std::uint32_t x = 12345u;
    std::size_t pos = 0;
    while (out.size() < 2 * limit)
    {
        x = x * 1664525u + 1013904223u;
        const std::size_t i = std::min (pos + (std::size_t) ((x >> 8) % stride), count - 1);
        const double mid = ((double) R[i] + (double) L[i]) * 0.5 / peak;
        const double side = ((double) R[i] - (double) L[i]) * 0.5 / peak;

        // Near-silent picks would pile up in the centre of the display.
        if (std::abs (mid) + std::abs (side) >= 1e-4)
        {
            out.push_back ((float) side);
            out.push_back ((float) mid);
        }

        pos += stride;
        if (pos >= count)
            break;
    }
}

} // namespace bm
