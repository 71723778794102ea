#pragma once

#include "analysis/ZeroStretches.h"

#include "measure/KWeighting.h"
#include "measure/KWeightingLoops.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sor
{

/**
    K-weights a list of channels in consecutive stretches and adds up the energy of every sample: the sum
    over the channels of the squared output of the second stage. Each channel has its own filter memory
    from a zero state, so feeding a file in stretches gives exactly the values of one pass over it, and
    the energies are added one by one in file order, so the sums do not depend on where the stretches
    are cut either. Two channels run side by side in the two lanes of one vector register.

    Digital silence is cheap: once a channel's filter memory has decayed below 1e-160 (about 1.5 s into
    a silence) a silent stretch is not filtered, its energies are 0 (what the filters give with
    denormals flushed, as the analysis runs) and the memory is cleared.

    One thread at a time; allocates only in the constructor.
*/
class KWeightedEnergy
{
public:
    /** Longest stretch accumulate() takes: one stretch of the zero map. */
    static constexpr std::size_t maxStretch = ZeroStretches::length;

    /** Designs the filters for `sampleRate` (Hz, usable) and zeroes the memory of `numChannels`
        channels. `zeros` (may be null; must outlive this object) tells which stretches of the channels
        are known to be all zero. Allocates. */
    KWeightedEnergy (double sampleRate, std::size_t numChannels, const ZeroStretches* zeros = nullptr);

    /** Filters samples start .. start + count - 1 (count <= maxStretch) of every channel of `channels`
        (which must hold the constructor's number of channels and continue where the previous call
        stopped) and returns `sum` plus the energies of those samples, added one by one in order.
        Does not allocate. */
    double accumulate (const std::vector<const float*>& channels, std::uint64_t start, std::size_t count,
                       double sum) noexcept;

private:
    bool skipSilence (std::size_t channel, const float* samples, std::uint64_t start, std::size_t count) const noexcept;

    bm::BiquadCoefficients shelf;
    bm::BiquadCoefficients highPass;
    std::vector<bm::KWeightingChannel> filters;
    std::vector<double> energies;   // per-sample sums of more than two channels
    const ZeroStretches* zeros;
};

} // namespace sor
