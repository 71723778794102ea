#pragma once

#include "analysis/Cancellation.h"
#include "analysis/ZeroStretches.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace sor
{

/**
    Gated integrated loudness (BS.1770, every channel weighted 1) of a whole file, in LUFS: 400 ms blocks
    every 100 ms over the K-weighted channels, absolute gate -70 LUFS, relative gate -10 LU.

    `channels` holds one pointer per channel to `numSamples` finite samples (sanitise first).
    Returns -infinity when nothing can be measured: no channel, a null channel, fewer samples than one
    block, a rate that is not usable (see isUsableSampleRate) or at which loudness cannot be measured
    (bm::canMeasureLoudness: 3363.95 Hz and below), a cancelled call, or no block above the gates.
    Streams the file: memory stays a few kilobytes plus 8 bytes per 100 ms block, whatever the length
    or the rate. Any thread, reentrant; allocates. Runs with denormals flushed to zero.
*/
double computeFileLoudness (const std::vector<const float*>& channels, std::uint64_t numSamples,
                            double sampleRate, const CancelFlag* cancel = nullptr);

/**
    The energy of every complete hop of `hop` samples: entry k is the sum over all channels of the
    squared K-weighted samples k * hop .. (k + 1) * hop - 1 (not divided by the hop length), the
    samples' energies added one by one in order. The samples after the last complete hop are not
    filtered.

    Returns floor(numSamples / hop) entries; empty when `hop` is 0, the rate is not usable or loudness
    cannot be measured at it, a channel pointer is null or the call is cancelled (zeros when there is no
    channel). Any thread; allocates the result and a few kilobytes. Runs with denormals flushed to zero.
*/
std::vector<double> computeHopEnergies (const std::vector<const float*>& channels, std::uint64_t numSamples,
                                        double sampleRate, std::uint64_t hop,
                                        const CancelFlag* cancel = nullptr);

/** What one K-weighting pass over a file gives: the integrated loudness and the 100 ms hop energies. */
struct FileLoudnessMeasures
{
    double lufs = -std::numeric_limits<double>::infinity();  ///< as computeFileLoudness
    std::vector<double> hopEnergies;                          ///< as computeHopEnergies with a 100 ms hop
};

/**
    computeFileLoudness and computeHopEnergies (hop lround(0.1 * rate)) from a single K-weighting pass:
    the 400 ms blocks are summed from the 100 ms hop energies (four of them wherever 0.1 s is a whole
    number of samples), so both carry exactly the figures of the two separate calls. `zeros`, when given,
    tells which stretches of the channels are all zero, so that the filters, once at rest, pass them
    without reading them. Any thread; allocates the hop energies and the block list. Runs with
    denormals flushed to zero.
*/
FileLoudnessMeasures measureFileLoudness (const std::vector<const float*>& channels, std::uint64_t numSamples,
                                          double sampleRate, const CancelFlag* cancel = nullptr,
                                          const ZeroStretches* zeros = nullptr);

/**
    Clears `out` and fills it with the loudness in LUFS of windows of `windowHops` hop energies that start
    every `stepHops` hops: 10 log10(max(1e-30, S / (n * hop))) - 0.691 for the n hop energies S of each
    window. With fewer hop energies than `windowHops`, one value over all of them. Nothing when there
    is no hop energy, or when `windowHops`, `stepHops` or `hop` is below 1. Any thread; allocates `out`.
*/
void computeWindowLoudness (const std::vector<double>& hopEnergies, int windowHops, int stepHops,
                            std::uint64_t hop, std::vector<double>& out);

/**
    Loudness range in LU (never negative) of a series of 3 s loudness values in LUFS: values above
    -70 LUFS, then above their energy mean minus 20 LU; the 95th minus the 10th percentile (nearest rank),
    0 when fewer than two values are left. Any thread; allocates a copy of the series.
*/
double computeFileLoudnessRange (const std::vector<double>& series);

} // namespace sor
