#include "measure/SpectrumReadouts.h"

#include "measure/Decibels.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace bm
{

namespace
{
    double finiteOrZero (float p) noexcept
    {
        return std::isfinite (p) ? (double) p : 0.0;
    }

    /** Running sums of the bin powers with the integral over fractional bin positions. */
    class PowerIntegral
    {
    public:
        PowerIntegral (const float* p, int n) : power (p), numBins (n), sums ((size_t) n + 1, 0.0)
        {
            for (int j = 0; j < n; ++j)
                sums[(size_t) j + 1] = sums[(size_t) j] + finiteOrZero (p[j]);
        }

        /** Integral of the bin powers up to position x in bin units (bin j occupies [j, j + 1)).
            The partial bin uses the same finite value as the running sums, so a NaN or infinite bin
            cannot reach the result through the fraction either. */
        double at (double x) const noexcept
        {
            if (! (x > 0.0)) // also catches NaN
                x = 0.0;
            x = std::min (x, (double) numBins);
            const int ix = std::min ((int) x, numBins - 1);
            return sums[(size_t) ix] + finiteOrZero (power[ix]) * (x - (double) ix);
        }

    private:
        const float* power;
        int numBins;
        std::vector<double> sums;
    };

    float toFlooredDb (double value) noexcept
    {
        // Below 1e-24 a power is treated as silence: -240 dB, well under the floor.
        const double db = powerToDb (value);
        if (! std::isfinite (db))
            return spectrumFloorDb;
        return (float) std::max (db, (double) spectrumFloorDb);
    }

    bool argumentsUsable (const float* power, int numBins, double binWidth) noexcept
    {
        return power != nullptr && numBins >= 1 && std::isfinite (binWidth) && binWidth > 0.0;
    }

    // Octave widths of the five modes, in mode order.
    constexpr double modeWidthOctaves[] = { 1.0 / 48.0, 1.0 / 24.0, 1.0 / 12.0, 1.0 / 6.0, 1.0 / 3.0 };

    // A band counts as "one bin wide" up to this width, so that rounding in the widening step
    // never flips a widened band over to the peak rule.
    constexpr double oneBinTolerance = 1.0001;
}

double logSpectrumFrequency (int i) noexcept
{
    return 20.0 * std::pow (1000.0, (double) i / (double) (logSpectrumPoints - 1));
}

double thirdOctaveCentre (int b) noexcept
{
    return std::pow (2.0, (double) (b - 17) / 3.0) * 1000.0;
}

void computeLogSpectrum (const float* power, int numBins, double binWidth, int mode, float* out)
{
    if (! argumentsUsable (power, numBins, binWidth))
    {
        std::fill (out, out + logSpectrumPoints, spectrumFloorDb);
        return;
    }

    mode = std::clamp (mode, 0, 4);
    const PowerIntegral integral (power, numBins);
    const double h = std::pow (2.0, modeWidthOctaves[mode] / 2.0);

    for (int i = 0; i < logSpectrumPoints; ++i)
    {
        const double f = logSpectrumFrequency (i);
        double hi = f * h / binWidth;
        double lo = f / h / binWidth;

        if (hi - lo < 1.0)
        {
            const double centre = f / binWidth;
            lo = centre - 0.5;
            hi = centre + 0.5;
        }

        const double width = hi - lo;
        double value = 0.0;

        if (mode != 0 || width <= oneBinTolerance)
        {
            value = (integral.at (hi + 0.5) - integral.at (lo + 0.5)) / width;
        }
        else
        {
            // Bin 0 (DC) is never taken; band edges beyond the spectrum clamp to its last bin.
            const double first = std::max (1.0, std::floor (lo + 0.5));
            const double last = std::min (std::floor (hi + 0.5), (double) (numBins - 1));
            for (double k = first; k <= last; k += 1.0)
                value = std::max (value, finiteOrZero (power[(int) k]));
        }

        out[i] = toFlooredDb (value);
    }
}

void computeThirdOctaveBands (const float* power, int numBins, double binWidth, float* out)
{
    if (! argumentsUsable (power, numBins, binWidth))
    {
        std::fill (out, out + thirdOctaveBands, spectrumFloorDb);
        return;
    }

    const PowerIntegral integral (power, numBins);
    const double g = std::pow (2.0, 1.0 / 6.0);
    // The Hann window spreads a sine over 1.5 bins of noise bandwidth.
    constexpr double windowNoiseBandwidth = 1.5;

    for (int b = 0; b < thirdOctaveBands; ++b)
    {
        const double c = thirdOctaveCentre (b);
        const double lo = c / g / binWidth + 0.5;
        const double hi = c * g / binWidth + 0.5;
        out[b] = toFlooredDb ((integral.at (hi) - integral.at (lo)) / windowNoiseBandwidth);
    }
}

} // namespace bm
