#include "analysis/BandBalance.h"

#include "analysis/SpectrumBins.h"

#include "measure/Decibels.h"

#include <algorithm>
#include <cmath>

namespace sor
{

namespace
{
    constexpr double minimumTotal = 1e-10;

    /** Mean of the bins with lo <= frequency <= hi (never bin 0), 0 when there is none; NaN and
        infinite bins pass through, so that the caller can refuse the spectrum. */
    double bandMeanPower (const float* power, int numBins, double binHz, double lo, double hi) noexcept
    {
        const int start = std::max (1, detail::clampedBin (std::ceil (lo / binHz), numBins));
        const int end = std::min (detail::clampedBin (std::floor (hi / binHz), numBins), numBins - 1);
        if (start > end)
            return 0.0;

        double sum = 0.0;
        for (int j = start; j <= end; ++j)
            sum += power[j];
        return sum / (double) (end - start + 1);
    }

}

BandBalance computeBandBalance (const float* power, int numBins, double binHz) noexcept
{
    if (! detail::isReadableSpectrum (power, numBins, binHz))
        return {};

    const double total = bandMeanPower (power, numBins, binHz, 20.0, 16000.0);
    const double low = bandMeanPower (power, numBins, binHz, 20.0, 150.0);
    const double mid = bandMeanPower (power, numBins, binHz, 150.0, 3000.0);
    const double high = bandMeanPower (power, numBins, binHz, 3000.0, 16000.0);

    const auto finite = [] (double a, double b, double c, double d)
    { return std::isfinite (a) && std::isfinite (b) && std::isfinite (c) && std::isfinite (d); };

    if (! finite (total, low, mid, high) || total < minimumTotal)
        return {};

    const double ref = bm::powerToDb (total);
    BandBalance result { bm::powerToDb (low) - ref, bm::powerToDb (mid) - ref, bm::powerToDb (high) - ref, true };
    if (! std::isfinite (result.low) || ! std::isfinite (result.mid) || ! std::isfinite (result.high))
        return {};
    return result;
}

} // namespace sor
