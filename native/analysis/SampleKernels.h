#pragma once

// Internal to the analysis: the loops that read samples, written over eight lanes so that the compiler
// runs them as vectors of whatever width the processor offers. Sums keep eight partial sums, in a fixed
// order, so a figure is the same on every processor; it differs from a plain one-by-one sum only in
// the last bits. Minimum and maximum are exact in any order.

#include <cstddef>
#include <cstring>

namespace sor::detail
{

inline constexpr std::size_t lanes = 8;

#if defined(__GNUC__)
using FloatLanes = float __attribute__ ((vector_size (lanes * sizeof (float))));
using DoubleLanes = double __attribute__ ((vector_size (lanes * sizeof (double))));
#endif

/** Smallest and largest sample of a range, both starting from 0 (so lowest <= 0 <= highest), and the
    sum of the squared samples in double. */
struct RangeStats
{
    float lowest = 0.0f;
    float highest = 0.0f;
    double energy = 0.0;
};

/** Folds `x` into a running minimum and maximum the way std::min and std::max do: a value replaces the
    running one only when strictly smaller (larger), so a -0.0 never replaces the starting +0.0. */
inline void foldRange (float x, float& lowest, float& highest) noexcept
{
    lowest = x < lowest ? x : lowest;
    highest = x > highest ? x : highest;
}

inline RangeStats rangeStats (const float* x, std::size_t count) noexcept
{
    RangeStats stats;
    std::size_t i = 0;
#if defined(__GNUC__)
    if (count >= lanes)
    {
        FloatLanes lo {}, hi {};
        DoubleLanes energy {};
        for (; i + lanes <= count; i += lanes)
        {
            FloatLanes v;
            std::memcpy (&v, x + i, sizeof v);
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
            const DoubleLanes d = __builtin_convertvector (v, DoubleLanes);
            energy += d * d;
        }
        for (std::size_t k = 0; k < lanes; ++k)
        {
            foldRange (lo[k], stats.lowest, stats.highest);
            foldRange (hi[k], stats.lowest, stats.highest);
            stats.energy += energy[k];
        }
    }
#endif
    for (; i < count; ++i)
    {
        foldRange (x[i], stats.lowest, stats.highest);
        stats.energy += (double) x[i] * (double) x[i];
    }
    return stats;
}

/** Smallest and largest sample of a range, both starting from 0. */
inline void foldRangeOf (const float* x, std::size_t count, float& lowest, float& highest) noexcept
{
    std::size_t i = 0;
#if defined(__GNUC__)
    if (count >= lanes)
    {
        FloatLanes lo {}, hi {};
        for (; i + lanes <= count; i += lanes)
        {
            FloatLanes v;
            std::memcpy (&v, x + i, sizeof v);
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        }
        for (std::size_t k = 0; k < lanes; ++k)
        {
            foldRange (lo[k], lowest, highest);
            foldRange (hi[k], lowest, highest);
        }
    }
#endif
    for (; i < count; ++i)
        foldRange (x[i], lowest, highest);
}

/** The sums a channel pair's stereo measures need, in double: L R, side^2 with side = (L - R) * 0.5 and
    mid^2 with mid = (L + R) * 0.5 (difference and sum formed in float, as the width defines them), and
    the mono sum's energy ((L + R) / 2)^2 with L + R formed in double (as the mono loss defines it). */
struct PairSums
{
    double product = 0.0;
    double side = 0.0;
    double mid = 0.0;
    double mono = 0.0;
};

inline void addPairSums (const float* left, const float* right, std::size_t count, PairSums& sums) noexcept
{
    std::size_t i = 0;
#if defined(__GNUC__)
    if (count >= lanes)
    {
        DoubleLanes product {}, side {}, mid {}, mono {};
        for (; i + lanes <= count; i += lanes)
        {
            FloatLanes l, r;
            std::memcpy (&l, left + i, sizeof l);
            std::memcpy (&r, right + i, sizeof r);
            const DoubleLanes ld = __builtin_convertvector (l, DoubleLanes);
            const DoubleLanes rd = __builtin_convertvector (r, DoubleLanes);
            product += ld * rd;
            const DoubleLanes s = __builtin_convertvector (l - r, DoubleLanes) * 0.5;
            side += s * s;
            const DoubleLanes m = __builtin_convertvector (l + r, DoubleLanes) * 0.5;
            mid += m * m;
            const DoubleLanes o = (ld + rd) / 2.0;
            mono += o * o;
        }
        for (std::size_t k = 0; k < lanes; ++k)
        {
            sums.product += product[k];
            sums.side += side[k];
            sums.mid += mid[k];
            sums.mono += mono[k];
        }
    }
#endif
    for (; i < count; ++i)
    {
        const double l = left[i], r = right[i];
        sums.product += l * r;
        const double s = (double) (left[i] - right[i]) * 0.5;
        sums.side += s * s;
        const double m = (double) (left[i] + right[i]) * 0.5;
        sums.mid += m * m;
        const double o = (l + r) / 2.0;
        sums.mono += o * o;
    }
}

} // namespace sor::detail
