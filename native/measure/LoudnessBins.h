#pragma once

#include <cstddef>

namespace bm
{

/**
    The loudness bins of a loudness histogram: `fineBinsPerLu` bins per LU from the absolute gate
    (-70 LUFS) up to +30 LUFS, where every programme a meter sees lies, then 0.1 LU wide up to
    +800 LUFS, beyond the loudest any finite float sample can make (about +778 LUFS). A loudness above
    the last bin's lower edge falls into the last bin.

    The coarse tail costs 7700 bins and keeps absurd input finite and ordered rather than piled into
    one bin.
*/
template <int fineBinsPerLu>
struct LoudnessBins
{
    static constexpr double lowestLufs = -70.0;
    static constexpr double fineTopLufs = 30.0;
    static constexpr double coarseBinsPerLu = 10.0;
    static constexpr std::size_t numFineBins = 100 * (std::size_t) fineBinsPerLu;   // -70 to +30 LUFS
    static constexpr std::size_t numCoarseBins = 7700;                               // +30 to +800 LUFS
    static constexpr std::size_t numBins = numFineBins + numCoarseBins;

    /** The bin of a loudness in LUFS above -70 (lower values, and NaN, give bin 0). */
    static constexpr std::size_t binOf (double lufs) noexcept
    {
        if (! (lufs > lowestLufs))
            return 0;
        if (lufs < fineTopLufs)
        {
            const auto bin = (std::size_t) ((lufs - lowestLufs) * (double) fineBinsPerLu);
            return bin < numFineBins ? bin : numFineBins - 1;
        }
        const double coarse = (lufs - fineTopLufs) * coarseBinsPerLu;
        return coarse < (double) (numCoarseBins - 1) ? numFineBins + (std::size_t) coarse : numBins - 1;
    }

    /** The lowest loudness of a bin, in LUFS. */
    static constexpr double lowerEdge (std::size_t bin) noexcept
    {
        return bin < numFineBins ? lowestLufs + (double) bin / (double) fineBinsPerLu
                                 : fineTopLufs + (double) (bin - numFineBins) / coarseBinsPerLu;
    }

    /** A bin's width in LU. */
    static constexpr double width (std::size_t bin) noexcept
    {
        return bin < numFineBins ? 1.0 / (double) fineBinsPerLu : 1.0 / coarseBinsPerLu;
    }

    static_assert ((800.0 - fineTopLufs) * coarseBinsPerLu == (double) numCoarseBins);
};

} // namespace bm
