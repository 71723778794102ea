#include "measure/IntegratedLoudnessHistogram.h"

#include "measure/KWeighting.h"
#include "measure/LoudnessGating.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace bm
{

namespace
{
    using Bins = IntegratedLoudnessHistogram::Bins;

    constexpr std::size_t entryOf (std::size_t bin) noexcept { return Bins::numBins - 1 - bin; }

    double powerOfLoudness (double lufs) noexcept { return std::pow (10.0, (lufs + 0.691) / 10.0); }
}

void IntegratedLoudnessHistogram::allocate()
{
    if (sums.size() == 0)
    {
        sums.allocate (Bins::numBins);
        binBlocks = std::make_unique<BinBlocks[]> (Bins::numBins);
        kept = std::make_unique<KeptBlock[]> (keptBlocks);
    }

    clear();
}

void IntegratedLoudnessHistogram::clear() noexcept
{
    sums.clear();
    numKept = 0;
    absoluteSum = 0.0;
    absoluteCount = 0;

    // As in the tree: stale bins are recognised by their generation, and zeroed for real only when the
    // count wraps.
    if (++generation == 0)
    {
        for (std::size_t i = 0; binBlocks != nullptr && i < Bins::numBins; ++i)
            binBlocks[i] = BinBlocks {};
        generation = 1;
    }
}

void IntegratedLoudnessHistogram::add (double power) noexcept
{
    const double loudness = loudnessOfPower (power);
    if (! (loudness > absoluteGateLufs) || ! std::isfinite (power) || sums.size() == 0)
        return;

    absoluteSum += power;
    ++absoluteCount;
    const std::size_t bin = Bins::binOf (loudness);
    sums.add (entryOf (bin), { power, 1.0 });

    const auto offset = (float) (loudness - Bins::lowerEdge (bin));
    BinBlocks& b = binBlocks[bin];
    if (b.generation != generation)
        b = { offset, offset, 0, generation };
    b.lowest = std::min (b.lowest, offset);
    b.highest = std::max (b.highest, offset);

    if (numKept < keptBlocks)
    {
        kept[numKept] = { offset, b.newest };
        b.newest = (std::uint32_t) ++numKept;
    }
}

IntegratedLoudnessHistogram::Sums IntegratedLoudnessHistogram::passingShare (std::size_t bin, const Sums& binSums,
                                                                             double gateLufs) const noexcept
{
    const BinBlocks& b = binBlocks[bin];
    const double edge = Bins::lowerEdge (bin);
    const double gate = gateLufs - edge;
    if (binSums.blocks <= 0.0 || b.generation != generation || gate >= (double) b.highest)
        return {};
    if (gate < (double) b.lowest)
        return binSums;

    // The gate lies among this bin's blocks: compare the kept ones one by one.
    Sums compared, passing;
    int count = 0;
    for (std::uint32_t k = b.newest; k != 0 && count < mostBlocksCompared; ++count)
    {
        const KeptBlock& block = kept[k - 1];
        const double power = powerOfLoudness (edge + (double) block.offset);
        compared += { power, 1.0 };
        if ((double) block.offset > gate)
            passing += { power, 1.0 };
        k = block.older;
    }

    // The rest (beyond the kept day, or beyond the comparisons a reading may make) count by the share
    // of the bin's spread that lies above the gate.
    const double rest = binSums.blocks - compared.blocks;
    if (rest > 0.0)
    {
        const double share = ((double) b.highest - gate) / ((double) b.highest - (double) b.lowest);
        passing += { share * std::max (binSums.power - compared.power, 0.0), share * rest };
    }
    return passing;
}

double IntegratedLoudnessHistogram::getIntegratedLoudness() const noexcept
{
    if (absoluteCount == 0)
        return -std::numeric_limits<double>::infinity();

    const double absoluteMean = absoluteSum / (double) absoluteCount;
    const double relativeGate = loudnessOfPower (absoluteMean) - 10.0;

    // Every block above the absolute gate also passes a relative gate below it: the second stage would
    // sum the same powers in the same order.
    if (! (relativeGate > absoluteGateLufs))
        return loudnessOfPower (absoluteMean);

    const std::size_t gateBin = Bins::binOf (relativeGate);
    Sums passing = sums.prefix (entryOf (gateBin));
    Sums gateBinSums = sums.prefix (entryOf (gateBin) + 1);
    gateBinSums.power -= passing.power;
    gateBinSums.blocks -= passing.blocks;
    passing += passingShare (gateBin, gateBinSums, relativeGate);

    return loudnessOfPower (passing.power / passing.blocks);
}

} // namespace bm
