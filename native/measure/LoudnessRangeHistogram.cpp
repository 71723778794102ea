#include "measure/LoudnessRangeHistogram.h"

#include "measure/LoudnessGating.h"

#include <algorithm>
#include <cmath>

namespace bm
{

void LoudnessRangeHistogram::allocate()
{
    if (bins.size() == 0)
        bins.allocate (Bins::numBins);

    clear();
}

void LoudnessRangeHistogram::clear() noexcept
{
    bins.clear();
    energySum = 0.0;
    count = 0;
}

void LoudnessRangeHistogram::add (float value) noexcept
{
    // Compared as float on purpose, as computeLoudnessRange compares: a value of exactly -70.0f is out.
    if (! (value > (float) absoluteGateLufs) || bins.size() == 0)
        return;

    const double v = value;
    energySum += std::pow (10.0, (v + 0.691) / 10.0);
    ++count;
    bins.add (Bins::binOf (v), 1);
}

double LoudnessRangeHistogram::valueOfRank (std::uint64_t rank) const noexcept
{
    // The bin holding the value of zero-based rank `rank`, read at its middle.
    const std::size_t bin = bins.countBelow (rank + 1, [] (std::uint64_t c) { return c; });
    const std::size_t held = std::min (bin, Bins::numBins - 1);
    return Bins::lowerEdge (held) + 0.5 * Bins::width (held);
}

double LoudnessRangeHistogram::getLoudnessRange() const noexcept
{
    if (count < 2)
        return 0.0;

    const double meanEnergy = std::max (energySum / (double) count, 1e-30);
    const double relativeGate = 10.0 * std::log10 (meanEnergy) - 0.691 - 20.0;

    // Values below the gate's bin are out, those above it in; of the gate's own bin the share above
    // the gate is kept.
    std::uint64_t out = 0;
    if (relativeGate > absoluteGateLufs)
    {
        const std::size_t gateBin = Bins::binOf (relativeGate);
        const std::uint64_t below = bins.prefix (gateBin);
        const std::uint64_t inBin = bins.prefix (gateBin + 1) - below;
        const double upperEdge = Bins::lowerEdge (gateBin) + Bins::width (gateBin);
        const double share = std::clamp ((upperEdge - relativeGate) / Bins::width (gateBin), 0.0, 1.0);
        out = below + (std::uint64_t) std::llround ((1.0 - share) * (double) inBin);
    }

    const std::uint64_t kept = count - out;
    if (kept < 2)
        return 0.0;

    const auto rank = [kept] (double fraction)
    {
        return std::min ((std::uint64_t) std::llround ((double) (kept - 1) * fraction), kept - 1);
    };

    return std::max (valueOfRank (out + rank (0.95)) - valueOfRank (out + rank (0.1)), 0.0);
}

} // namespace bm
