#include "measure/TruePeak.h"

#include "measure/VectorWidth.h"

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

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

    /** The smallest float whose value in double reaches `threshold`: comparing |x| with it in float
        decides exactly as comparing |x| widened to double with the threshold. */
    float floatThreshold (double threshold) noexcept
    {
        float f = (float) threshold;
        if ((double) f < threshold)
            f = std::nextafter (f, std::numeric_limits<float>::infinity());
        return f;
    }

    constexpr std::size_t maskedCentres = 64;

    /** Bit k set when |x[k]| reaches `threshold`, for the 64 samples from x. */
    BM_TRUE_PEAK_KERNEL std::uint64_t reachingCentres (const float* x, float threshold) noexcept
    {
        std::uint64_t mask = 0;
#if defined(__SSE2__)
        const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const __m128 limit = _mm_set1_ps (threshold);
        for (std::size_t k = 0; k < maskedCentres; k += 4)
        {
            const __m128 reaches = _mm_cmpge_ps (_mm_and_ps (_mm_loadu_ps (x + k), magnitude), limit);
            mask |= (std::uint64_t) _mm_movemask_ps (reaches) << k;
        }
#else
        for (std::size_t k = 0; k < maskedCentres; ++k)
            mask |= (std::uint64_t) (std::abs (x[k]) >= threshold) << k;
#endif
        return mask;
    }

    template <int width>
    struct Lanes
    {
        typedef float Floats __attribute__ ((vector_size (width * sizeof (float))));
        typedef double Doubles __attribute__ ((vector_size (width * sizeof (double))));
    };

    /**
        The largest phase magnitude over the centres [first, end) of one channel whose own sample reaches
        the threshold. Centres are screened 64 at a time, which passes over the quiet stretches of
        ordinary programme almost for free; where some reach the threshold, `width` consecutive centres
        are evaluated side by side in the lanes of a vector and those below it are left out of the
        maximum, so the figure is exactly the one-centre-at-a-time one.
    */
    template <int width>
    BM_TRUE_PEAK_KERNEL double scanCentres (const float* x, std::size_t first, std::size_t end, double threshold) noexcept
    {
        using Floats = typename Lanes<width>::Floats;
        using Doubles = typename Lanes<width>::Doubles;
        static_assert (maskedCentres % width == 0);

        const float limit = floatThreshold (threshold);
        constexpr std::uint64_t groupBits = width == 64 ? ~std::uint64_t { 0 } : (std::uint64_t { 1 } << width) - 1;
        Doubles largest {};
        std::size_t n = first;

        for (; n + maskedCentres <= end; n += maskedCentres)
        {
            const std::uint64_t reaching = reachingCentres (x + n, limit);
            if (reaching == 0)
                continue;

            for (std::size_t g = 0; g < maskedCentres; g += width)
            {
                if (((reaching >> g) & groupBits) == 0)
                    continue;

                const float* centres = x + n + g;
                Floats samples;
                std::memcpy (&samples, centres, sizeof samples);
                const Doubles magnitudes = __builtin_convertvector (samples, Doubles);
                const auto reaches = (magnitudes < 0.0 ? -magnitudes : magnitudes) >= threshold;

                Doubles v0 {}, v1 {}, v2 {};
                for (int t = 0; t < numTaps; ++t)
                {
                    Floats taps;
                    std::memcpy (&taps, centres + firstTap + t, sizeof taps);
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
        }

        double result = 0.0;
        for (int k = 0; k < width; ++k)
            result = std::max (result, largest[k]);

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
