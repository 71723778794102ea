#include "measure/TruePeak.h"

#include "measure/VectorWidth.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace bm
{

namespace
{
    constexpr int numPhases = 3;
    constexpr int numTaps = 8;   // taps j = -3 to 4 around the centre
    constexpr int firstTap = -3;

    /** Phases 0.25, 0.5 and 0.75 of a sinc under a raised-cosine window of half-width 4.5 samples,
        each phase's taps divided by their sum so that a constant signal never reads above itself:
        h_f[j] = sinc(j - f) (0.5 + 0.5 cos(pi (j - f) / 4.5)) / sum. The values are that rule evaluated
        once in double and written out to the last bit (a test checks them against the rule), so the
        audio thread pays nothing for them and nothing depends on the order static data is set up. */
    constexpr double kernel[numPhases][numTaps] = {
        { -0.012371517470508634, 0.050026175362904775, -0.14792828588313478, 0.89363106642457557,
          0.28005034224406666, -0.086317887896434992, 0.026931449205203822, -0.0040213419866724298 },
        { -0.010633584314782795, 0.052582270970765961, -0.15907955168026522, 0.61713086502428205,
          0.61713086502428205, -0.15907955168026522, 0.052582270970765961, -0.010633584314782795 },
        { -0.0040213419866724298, 0.026931449205203822, -0.086317887896434992, 0.28005034224406666,
          0.89363106642457557, -0.14792828588313478, 0.050026175362904775, -0.012371517470508634 },
    };

    // A centre needs three samples before it and four after it, and the first sample is never a tap.
    constexpr std::size_t firstCentre = 4;
    constexpr std::size_t samplesAfterLastCentre = 6;

    #define BM_TRUE_PEAK_KERNEL inline __attribute__ ((always_inline))

    /** One centre's three phases, each summed tap by tap in double; the largest magnitude. */
    BM_TRUE_PEAK_KERNEL double centrePeak (const float* x, std::size_t n) noexcept
    {
        // The three phases share their taps: one pass keeps three independent sums in flight.
        const float* taps = x + n + firstTap;
        double v0 = 0.0, v1 = 0.0, v2 = 0.0;
        for (int t = 0; t < numTaps; ++t)
        {
            const double tap = (double) taps[t];
            v0 += kernel[0][t] * tap;
            v1 += kernel[1][t] * tap;
            v2 += kernel[2][t] * tap;
        }
        return std::max ({ std::abs (v0), std::abs (v1), std::abs (v2) });
    }

    /**
        The largest phase magnitude over the centres [first, end) of one channel whose own sample reaches
        the threshold, `width` consecutive centres side by side in the lanes of a vector. A group with no
        centre at the threshold is passed over; in a group with some, the others are evaluated too but
        left out of the maximum, so the figure is exactly the one-centre-at-a-time one.
    */
    template <int width>
    struct Lanes
    {
        typedef float Floats __attribute__ ((vector_size (width * sizeof (float))));
        typedef double Doubles __attribute__ ((vector_size (width * sizeof (double))));
    };

    template <int width>
    BM_TRUE_PEAK_KERNEL double scanCentres (const float* x, std::size_t first, std::size_t end, double threshold) noexcept
    {
        using Floats = typename Lanes<width>::Floats;
        using Doubles = typename Lanes<width>::Doubles;

        double result = 0.0;
        std::size_t n = first;
        if constexpr (width > 1)
        {
            Doubles largest {};
            for (; n + width <= end; n += width)
            {
                Floats centres;
                std::memcpy (&centres, x + n, sizeof centres);
                const Doubles magnitudes = __builtin_convertvector (centres, Doubles);
                const Doubles absolute = magnitudes < 0.0 ? -magnitudes : magnitudes;
                const auto reaches = absolute >= threshold;
                bool any = false;
                for (int k = 0; k < width; ++k)
                    any = any || reaches[k] != 0;
                if (! any)
                    continue;

                Doubles v0 {}, v1 {}, v2 {};
                for (int t = 0; t < numTaps; ++t)
                {
                    Floats taps;
                    std::memcpy (&taps, x + n + firstTap + t, sizeof taps);
                    const Doubles tap = __builtin_convertvector (taps, Doubles);
                    v0 += kernel[0][t] * tap;
                    v1 += kernel[1][t] * tap;
                    v2 += kernel[2][t] * tap;
                }
                v0 = v0 < 0.0 ? -v0 : v0;
                v1 = v1 < 0.0 ? -v1 : v1;
                v2 = v2 < 0.0 ? -v2 : v2;
                Doubles peak = v0 > v1 ? v0 : v1;
                peak = v2 > peak ? v2 : peak;
                peak = reaches ? peak : Doubles {};
                largest = peak > largest ? peak : largest;
            }
            for (int k = 0; k < width; ++k)
                result = std::max (result, largest[k]);
        }

        for (; n < end; ++n)
            if (std::abs (x[n]) >= threshold)
                result = std::max (result, centrePeak (x, n));
        return result;
    }

    // One version per vector width: the same operations, more centres per instruction.
    double scanCentresBasic (const float* x, std::size_t first, std::size_t end, double threshold) noexcept
    {
        return scanCentres<2> (x, first, end, threshold);
    }

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
    __attribute__ ((target ("avx2")))
    double scanCentresAvx2 (const float* x, std::size_t first, std::size_t end, double threshold) noexcept
    {
        return scanCentres<4> (x, first, end, threshold);
    }

    __attribute__ ((target ("avx512f")))
    double scanCentresAvx512 (const float* x, std::size_t first, std::size_t end, double threshold) noexcept
    {
        return scanCentres<8> (x, first, end, threshold);
    }
#endif

    double scanCentresHere (const float* x, std::size_t first, std::size_t end, double threshold) noexcept
    {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
        switch (detail::widestVectors())
        {
            case detail::VectorWidth::avx512: return scanCentresAvx512 (x, first, end, threshold);
            case detail::VectorWidth::avx2: return scanCentresAvx2 (x, first, end, threshold);
            case detail::VectorWidth::basic: break;
        }
#endif
        return scanCentresBasic (x, first, end, threshold);
    }

    #undef BM_TRUE_PEAK_KERNEL
}

double computeTruePeak (const std::vector<const float*>& channels, std::size_t count, double peak) noexcept
{
    const double threshold = 0.6 * peak;
    double result = peak;

    // Written as first + 6 <= count so that the bound cannot wrap below zero on short inputs.
    if (firstCentre + samplesAfterLastCentre > count)
        return result;
    const std::size_t end = count - samplesAfterLastCentre + 1;

    for (const float* x : channels)
        if (x != nullptr)
            result = std::max (result, scanCentresHere (x, firstCentre, end, threshold));

    return result;
}

double computeSamplePeak (const std::vector<const float*>& channels, std::size_t count) noexcept
{
    float peak = 0.0f;
    for (const float* x : channels)
        if (x != nullptr)
            for (std::size_t i = 0; i < count; ++i)
                peak = std::max (peak, std::abs (x[i]));
    return peak;
}

} // namespace bm
