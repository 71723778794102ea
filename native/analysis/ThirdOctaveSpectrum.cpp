#include "analysis/ThirdOctaveSpectrum.h"

#include "analysis/SpectrumBins.h"

#include "measure/Decibels.h"

#include <algorithm>
#include <cmath>

namespace sor
{

namespace
{
    constexpr double levelFloorDb = -120.0;
    constexpr double minimumTotal = 1e-12;   // below this the spectrum counts as empty
    constexpr int numOctaves = 8;
    constexpr double sumOfSquaredPositions = 42.0;  // sum of (g - 3.5)^2 for g = 0 .. 7

    struct PowerArray
    {
        const float* power;
        int numBins;
        double binHz;

        /** Sum of the bins with lo <= frequency < hi (never bin 0), skipping NaN and infinite bins. */
        double bandPowerSum (double lo, double hi) const noexcept
        {
            const int start = std::max (1, detail::clampedBin (std::ceil (lo / binHz), numBins));
            const int end = std::min (detail::clampedBin (std::ceil (hi / binHz), numBins), numBins) - 1;

            double sum = 0.0;
            for (int j = start; j <= end; ++j)
                if (std::isfinite (power[j]))
                    sum += power[j];
            return sum;
        }

        double shareDb (double lo, double hi, double total) const noexcept
        {
            return bm::powerToDb (bandPowerSum (lo, hi) / total);
        }
    };
}

ThirdOctaveSpectrum computeThirdOctaveSpectrum (const float* power, int numBins, double binHz) noexcept
{
    ThirdOctaveSpectrum result;
    if (! detail::isReadableSpectrum (power, numBins, binHz))
        return result;

    const PowerArray bins { power, numBins, binHz };
    const double total = bins.bandPowerSum (20.0, 16000.0);
    if (! (total > minimumTotal) || ! std::isfinite (total))
        return result;

    std::array<double, ThirdOctaveSpectrum::numBands> bandPower {};
    const double edgeRatio = std::pow (2.0, 1.0 / 6.0);

    for (int i = 0; i < ThirdOctaveSpectrum::numBands; ++i)
    {
        const double centre = 1000.0 * std::pow (2.0, (i - 16) / 3.0);
        const double lo = centre * std::pow (2.0, -1.0 / 6.0);
        const double hi = centre * edgeRatio;
        double p = bins.bandPowerSum (lo, hi);

        if (p <= 0.0)
        {
            // A band narrower than a bin holds no bin: let the nearest bin stand for it, scaled to the
            // band's width in bins.
            const int nearest = detail::clampedBin (std::round (centre / binHz), numBins);
            const int j = nearest > numBins - 1 ? numBins - 1 : std::max (1, nearest);
            p = std::isfinite (power[j]) ? (hi - lo) / binHz * (double) power[j] : 0.0;
        }

        bandPower[(std::size_t) i] = p;
        result.third[(std::size_t) i] = (float) std::max (levelFloorDb, bm::powerToDb (p / total));
    }

    // Octave groups of three bands centred on 62.5 Hz .. 8 kHz (bands 3 .. 26), at positions g - 3.5.
    std::array<double, numOctaves> octaveDb {};
    double mean = 0.0;
    for (int g = 0; g < numOctaves; ++g)
    {
        const auto first = (std::size_t) (3 + 3 * g);
        const double sum = bandPower[first] + bandPower[first + 1] + bandPower[first + 2];
        octaveDb[(std::size_t) g] = bm::powerToDb (sum);
        mean += octaveDb[(std::size_t) g];
    }
    mean *= 0.125;

    double slope = 0.0;
    for (int g = 0; g < numOctaves; ++g)
        slope += (g - 3.5) * (octaveDb[(std::size_t) g] - mean);
    result.tilt = slope / sumOfSquaredPositions;

    double maxBump = 0.0;
    for (int g = 0; g < numOctaves; ++g)
        maxBump = std::max (maxBump, std::abs (octaveDb[(std::size_t) g] - (mean + result.tilt * (g - 3.5))));
    result.maxBumpDb = maxBump;

    result.lowShareDb = bins.shareDb (20.0, 150.0, total);
    result.subShareDb = bins.shareDb (20.0, 60.0, total);
    result.highShareDb = bins.shareDb (6000.0, 16000.0, total);
    result.valid = std::isfinite (result.tilt);
    return result;
}

} // namespace sor
