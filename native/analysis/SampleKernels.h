#pragma once

// Internal to the analysis: the loops that read samples. They keep eight running values per measure,
// sample i going to lane i mod 8, and fold the lanes in lane order at the end, whether the lanes live in
// vector registers or in plain variables: so a sum is the same on every processor, and differs from a
// plain one-by-one sum only in the last bits. Minimum and maximum are exact in any order.

#include <cstddef>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace sor::detail
{

inline constexpr std::size_t lanes = 8;

/** Folds `x` into a running minimum and maximum the way std::min and std::max do: a value replaces the
    running one only when strictly smaller (larger), so a -0.0 never replaces the starting +0.0. */
inline void foldRange (float x, float& lowest, float& highest) noexcept
{
    lowest = x < lowest ? x : lowest;
    highest = x > highest ? x : highest;
}

/** Smallest and largest sample of a range, both starting from 0 (so lowest <= 0 <= highest), and the
    sum of the squared samples in double. */
struct RangeStats
{
    float lowest = 0.0f;
    float highest = 0.0f;
    double energy = 0.0;
};

inline RangeStats rangeStats (const float* x, std::size_t count) noexcept
{
    RangeStats stats;
    float lo[lanes] {}, hi[lanes] {};
    double energy[lanes] {};
    std::size_t i = 0;

#if defined(__SSE2__)
    __m128 lo0 = _mm_setzero_ps(), lo1 = lo0, hi0 = lo0, hi1 = lo0;
    __m128d e0 = _mm_setzero_pd(), e1 = e0, e2 = e0, e3 = e0;
    for (; i + lanes <= count; i += lanes)
    {
        const __m128 a = _mm_loadu_ps (x + i);
        const __m128 b = _mm_loadu_ps (x + i + 4);
        // minps(a, lo) is "a < lo ? a : lo", the running value's rule.
        lo0 = _mm_min_ps (a, lo0);
        lo1 = _mm_min_ps (b, lo1);
        hi0 = _mm_max_ps (a, hi0);
        hi1 = _mm_max_ps (b, hi1);
        const __m128d a0 = _mm_cvtps_pd (a), a1 = _mm_cvtps_pd (_mm_movehl_ps (a, a));
        const __m128d b0 = _mm_cvtps_pd (b), b1 = _mm_cvtps_pd (_mm_movehl_ps (b, b));
        e0 = _mm_add_pd (e0, _mm_mul_pd (a0, a0));
        e1 = _mm_add_pd (e1, _mm_mul_pd (a1, a1));
        e2 = _mm_add_pd (e2, _mm_mul_pd (b0, b0));
        e3 = _mm_add_pd (e3, _mm_mul_pd (b1, b1));
    }
    _mm_storeu_ps (lo, lo0);
    _mm_storeu_ps (lo + 4, lo1);
    _mm_storeu_ps (hi, hi0);
    _mm_storeu_ps (hi + 4, hi1);
    _mm_storeu_pd (energy, e0);
    _mm_storeu_pd (energy + 2, e1);
    _mm_storeu_pd (energy + 4, e2);
    _mm_storeu_pd (energy + 6, e3);
#else
    for (; i + lanes <= count; i += lanes)
        for (std::size_t k = 0; k < lanes; ++k)
        {
            const float v = x[i + k];
            foldRange (v, lo[k], hi[k]);
            energy[k] += (double) v * (double) v;
        }
#endif

    for (std::size_t k = 0; k < lanes; ++k)
    {
        foldRange (lo[k], stats.lowest, stats.highest);
        foldRange (hi[k], stats.lowest, stats.highest);
        stats.energy += energy[k];
    }
    for (; i < count; ++i)
    {
        foldRange (x[i], stats.lowest, stats.highest);
        stats.energy += (double) x[i] * (double) x[i];
    }
    return stats;
}

/** Folds the smallest and largest sample of a range into `lowest` and `highest`. */
inline void foldRangeOf (const float* x, std::size_t count, float& lowest, float& highest) noexcept
{
    std::size_t i = 0;
#if defined(__SSE2__)
    if (count >= 4)
    {
        __m128 lo = _mm_setzero_ps(), hi = lo;
        for (; i + 4 <= count; i += 4)
        {
            const __m128 a = _mm_loadu_ps (x + i);
            lo = _mm_min_ps (a, lo);
            hi = _mm_max_ps (a, hi);
        }
        float l[4], h[4];
        _mm_storeu_ps (l, lo);
        _mm_storeu_ps (h, hi);
        for (int k = 0; k < 4; ++k)
        {
            foldRange (l[k], lowest, highest);
            foldRange (h[k], lowest, highest);
        }
    }
#endif
    for (; i < count; ++i)
        foldRange (x[i], lowest, highest);
}

/** The sums a channel pair's stereo measures need, in double: L R, side^2 with side = (L - R) * 0.5 and
    mid^2 with mid = (L + R) * 0.5, the difference and sum formed in double (in float they overflow for
    samples near the float limit). mid^2 is also the mono sum's energy ((L + R) / 2)^2. */
struct PairSums
{
    double product = 0.0;
    double side = 0.0;
    double mid = 0.0;
};

inline void addPairSums (const float* left, const float* right, std::size_t count, PairSums& sums) noexcept
{
    double product[lanes] {}, side[lanes] {}, mid[lanes] {};
    std::size_t i = 0;

#if defined(__SSE2__)
    // Four samples at a time, in two halves of two doubles; lane k of a sum lives in half k / 2.
    __m128d p[4], s[4], m[4];
    for (int h = 0; h < 4; ++h)
        p[h] = s[h] = m[h] = _mm_setzero_pd();
    const __m128d half = _mm_set1_pd (0.5);
    for (; i + lanes <= count; i += lanes)
    {
        for (int q = 0; q < 2; ++q)
        {
            const __m128 l = _mm_loadu_ps (left + i + 4 * q);
            const __m128 r = _mm_loadu_ps (right + i + 4 * q);
            for (int part = 0; part < 2; ++part)
            {
                const int h = 2 * q + part;
                const __m128d ld = _mm_cvtps_pd (part == 0 ? l : _mm_movehl_ps (l, l));
                const __m128d rd = _mm_cvtps_pd (part == 0 ? r : _mm_movehl_ps (r, r));
                p[h] = _mm_add_pd (p[h], _mm_mul_pd (ld, rd));
                const __m128d sd = _mm_mul_pd (_mm_sub_pd (ld, rd), half);
                s[h] = _mm_add_pd (s[h], _mm_mul_pd (sd, sd));
                const __m128d md = _mm_mul_pd (_mm_add_pd (ld, rd), half);
                m[h] = _mm_add_pd (m[h], _mm_mul_pd (md, md));
            }
        }
    }
    for (int h = 0; h < 4; ++h)
    {
        _mm_storeu_pd (product + 2 * h, p[h]);
        _mm_storeu_pd (side + 2 * h, s[h]);
        _mm_storeu_pd (mid + 2 * h, m[h]);
    }
#else
    for (; i + lanes <= count; i += lanes)
        for (std::size_t k = 0; k < lanes; ++k)
        {
            const double l = left[i + k], r = right[i + k];
            product[k] += l * r;
            const double sd = (l - r) * 0.5;
            side[k] += sd * sd;
            const double md = (l + r) * 0.5;
            mid[k] += md * md;
        }
#endif

    for (std::size_t k = 0; k < lanes; ++k)
    {
        sums.product += product[k];
        sums.side += side[k];
        sums.mid += mid[k];
    }
    for (; i < count; ++i)
    {
        const double l = left[i], r = right[i];
        sums.product += l * r;
        const double sd = (l - r) * 0.5;
        sums.side += sd * sd;
        const double md = (l + r) * 0.5;
        sums.mid += md * md;
    }
}

} // namespace sor::detail
