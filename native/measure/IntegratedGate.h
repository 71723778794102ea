#pragma once

// The two-stage gate written once over any indexed source of block powers: a plain array, the lock-free
// store the audio thread appends to, or blocks formed on the fly from shorter sums.

#include "measure/KWeighting.h"
#include "measure/LoudnessGating.h"

#include <cmath>
#include <cstddef>
#include <limits>

namespace bm
{

/** computeIntegratedLoudness of `count` block powers, block i being `blockAt(i)` (which is called twice
    for each block). Reentrant; does not allocate. */
template <typename BlockAt>
double gatedLoudness (std::size_t count, BlockAt&& blockAt) noexcept
{
    constexpr double noValue = -std::numeric_limits<double>::infinity();

    double sum = 0.0;
    std::size_t passed = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        const double p = blockAt (i);
        if (loudnessOfPower (p) > absoluteGateLufs)
        {
            sum += p;
            ++passed;
        }
    }

    if (passed == 0)
        return noValue;

    const double relativeGate = loudnessOfPower (sum / (double) passed) - 10.0;

    sum = 0.0;
    passed = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        const double p = blockAt (i);
        const double l = loudnessOfPower (p);
        if (l > absoluteGateLufs && l > relativeGate)
        {
            sum += p;
            ++passed;
        }
    }

    if (passed == 0)
        return noValue;

    return loudnessOfPower (sum / (double) passed);
}

} // namespace bm
