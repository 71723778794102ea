#pragma once

#include "measure/ClearableFenwickTree.h"
#include "measure/LoudnessBins.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace bm
{

/**
    The two-stage gated integrated loudness of any number of 400 ms blocks, in fixed memory and with
    bounded work per block and per reading, however long the programme.

    Every block above the absolute gate goes into its 0.001 LU bin (Bins), which keeps the exact count
    and power sum of its blocks and the loudness of its quietest and loudest block; the absolute
    gate's sum and count are kept in arrival order, so the relative gate is exactly the one
    computeIntegratedLoudness forms over the same blocks. Every bin above the relative gate's bin
    passes whole (a prefix sum of a Fenwick tree, O(log bins)), and so does the gate's own bin when its
    quietest block is above the gate (none of it when its loudest is not). When the gate lies between
    the two, that bin's blocks are compared with the gate one by one: the first day of blocks
    (keptBlocks) is kept, each as its loudness within its bin, linked bin by bin.

    Error bound: exact (to rounding) while the gate's bin holds only kept blocks and at most
    mostBlocksCompared of them: for any programme of up to 24 hours whose blocks are not packed more
    than 256 to 0.001 LU at the gate (a dense broadcast-like day puts about 100 there; a programme
    whose gate lies above +30 LUFS, in the 0.1 LU bins, may exceed it). Otherwise the blocks of the
    gate's bin that were not compared count in proportion to the share of the bin above the gate,
    assuming they spread evenly between its quietest and loudest block; with j of them and n blocks
    passing the exact gates the figure is off by at most 10 log10(n / (n - j)) LU (about 4.34 j / n LU),
    since each weighs between 0 and 1 instead of exactly 0 or 1 and its power is under a tenth of the
    gated mean. The loudest block always lies 10 LU above the gate, so j < n.

    Memory: 40 bytes per bin (4.3 MB) plus 8 bytes per kept block (288 KB per hour, 6.9 MB for the day);
    counts are doubles, exact up to 2^53 blocks. One thread at a time; allocate() is the only call that
    allocates.
*/
class IntegratedLoudnessHistogram
{
public:
    /** Bins 0.001 LU wide below +30 LUFS. */
    using Bins = LoudnessBins<1000>;
    /** Blocks kept one by one for comparing with the gate: 24 hours of 100 ms hops. */
    static constexpr std::size_t keptBlocks = 24 * 3600 * 10;
    /** Most blocks of the gate's bin compared one by one in a reading: this bounds its cost on the
        audio thread to a few tens of microseconds. */
    static constexpr int mostBlocksCompared = 256;

    /** Allocates the bins and the kept blocks on the first call (later calls keep them) and empties
        the histogram. */
    void allocate();

    /** Forgets every block. O(1); never allocates. */
    void clear() noexcept;

    /** Adds a block's mean-square K-weighted power (summed over channels); blocks at or below -70 LUFS
        (and non-finite powers) are left out, as the absolute gate leaves them out. O(log bins); never
        allocates. */
    void add (double blockPower) noexcept;

    /** Gated integrated loudness of the blocks added since the last clear, in LUFS; -infinity when none
        is above the absolute gate. O(log bins) plus at most mostBlocksCompared comparisons; never
        allocates. */
    double getIntegratedLoudness() const noexcept;

private:
    struct Sums
    {
        double power = 0.0;
        double blocks = 0.0;

        Sums& operator+= (const Sums& other) noexcept
        {
            power += other.power;
            blocks += other.blocks;
            return *this;
        }
    };

    /** A bin's quietest and loudest block (LU above its lower edge) and its newest kept block; valid
        only in the clear generation it was written in. */
    struct BinBlocks
    {
        float lowest = 0.0f;
        float highest = 0.0f;
        std::uint32_t newest = 0;       // 1 + index into kept, 0 for none
        std::uint32_t generation = 0;
    };

    /** A kept block: its loudness above its bin's lower edge and the bin's next older kept block. */
    struct KeptBlock
    {
        float offset = 0.0f;
        std::uint32_t older = 0;        // 1 + index into kept, 0 for none
    };

    Sums passingShare (std::size_t bin, const Sums& binSums, double gateLufs) const noexcept;

    // Entries run from the loudest bin down, so the blocks above a gate are a prefix.
    ClearableFenwickTree<Sums> sums;
    std::unique_ptr<BinBlocks[]> binBlocks;
    std::unique_ptr<KeptBlock[]> kept;
    std::size_t numKept = 0;
    std::uint32_t generation = 0;      // bumped by clear(); older BinBlocks are stale
    double absoluteSum = 0.0;          // powers above the absolute gate, in arrival order
    std::uint64_t absoluteCount = 0;
};

} // namespace bm
