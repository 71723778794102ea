#pragma once

#include "measure/ClearableFenwickTree.h"
#include "measure/LoudnessBins.h"

#include <cstdint>

namespace bm
{

/**
    The loudness range of any number of short-term values, in fixed memory and with O(log bins) work
    per value and per reading, however long the programme.

    Every value above -70 LUFS is counted in its 0.001 LU bin (Bins); the energy sum that sets the
    relative gate is kept exactly, in arrival order, so the gate is the one computeLoudnessRange forms
    over the same values. The two percentiles are found by rank in the counts and read as the middle of
    the bin that holds them.

    Error bound: each percentile is within half a bin of the value of that rank, so the range is within
    0.001 LU of computeLoudnessRange over the same values (0.1 LU for percentiles above +30 LUFS), as
    long as no value lies in the relative gate's bin (within 0.001 LU of the gate). Values there count
    as kept in proportion to the share of the bin above the gate, so with j of them the ranks can be
    off by up to j and each percentile can move as far as the j neighbouring values reach.

    Memory: Bins::numBins nodes of 16 bytes (about 1.7 MB), independent of the programme's
    length. One thread at a time; allocate() is the only call that allocates.
*/
class LoudnessRangeHistogram
{
public:
    /** Bins 0.001 LU wide below +30 LUFS: the range is shown to 0.01 LU. */
    using Bins = LoudnessBins<1000>;

    /** Allocates the bins on the first call (later calls keep them) and empties the histogram. */
    void allocate();

    /** Forgets every value. O(1); never allocates. */
    void clear() noexcept;

    /** Adds a short-term loudness in LUFS; values at or below -70 (compared as float, as
        computeLoudnessRange does) and NaN are left out. O(log bins). */
    void add (float shortTermLufs) noexcept;

    /** Values added since the last clear that are above -70 LUFS. */
    std::uint64_t size() const noexcept { return count; }

    /** Loudness range in LU (never negative) of the values added since the last clear; 0 while fewer
        than two pass the gates. O(log bins); never allocates. */
    double getLoudnessRange() const noexcept;

private:
    double valueOfRank (std::uint64_t rank) const noexcept;

    ClearableFenwickTree<std::uint64_t> bins;   // entries run from the quietest bin up
    double energySum = 0.0;                     // energies of the counted values, in arrival order
    std::uint64_t count = 0;
};

} // namespace bm
