#pragma once

#include "measure/BlockPowerStore.h"
#include "measure/KWeighting.h"
#include "measure/KWeightingLoops.h"
#include "measure/SlidingBlockSums.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace bm
{

/**
    Streaming gated integrated loudness: K-weights the fed channels, forms a 400 ms block power every
    100 ms (blocks overlap by 75 %) and keeps up to 36000 blocks (one hour) since the last reset.
    Each block is formed from running 100 ms sums, so every block costs the same few additions.

    At a rate where loudness cannot be measured (see canMeasureLoudness: 3363.95 Hz and below) it records
    no block, and the integrated loudness stays -infinity.

    Threads: prepare() before processing starts; process(), processEnergies() and reset() on the audio
    thread (never concurrently with prepare()); getIntegratedLoudness() and getNumBlocks() on any
    thread, also while the audio thread processes or resets.
*/
class GatedLoudnessIntegrator
{
public:
    /** Maximum number of blocks kept; later blocks are not recorded, so the value stops changing. */
    static constexpr std::size_t maxBlocks = BlockPowerStore::capacity;
    /** Most channels process() weighs; further channels are ignored. */
    static constexpr int maxChannels = 8;

    GatedLoudnessIntegrator() = default;

    /** Sets the rate (Hz, > 0) and channel count (up to maxChannels are measured), designs the filters,
        zeroes all state and empties the block list. Allocates the block list on its first call only;
        not concurrent with process(). */
    void prepare (double sampleRate, int numChannels);

    /** Audio thread. K-weights `numSamples` samples of the first min(numChannels, prepared channels)
        channels and feeds their energies; non-finite samples count as 0; nothing happens when
        numSamples <= 0. Never allocates or locks. */
    void process (const float* const* channels, int numChannels, int numSamples) noexcept;

    /** Audio thread. Feeds `numSamples` per-sample energies: for each sample, the sum over the measured
        channels of the squared K-weighted samples, K-weighted at the prepared rate by the caller (who
        then owns the filter memory: process() and this entry are not meant to be mixed). The block
        sums add them one by one, so the figures do not depend on how the stream is cut into calls.
        Never allocates or locks. */
    void processEnergies (const double* energies, int numSamples) noexcept;

    /** Audio thread. Zeroes filter states and the running sums and empties the block list; rate,
        lengths and coefficients stay. Never allocates or locks. */
    void reset() noexcept;

    /** Any thread. Gated integrated loudness of the recorded blocks in LUFS, -infinity when nothing
        passes the gates (or fewer than 400 ms were fed, or the rate cannot be measured). Wait-free,
        does not allocate. */
    double getIntegratedLoudness() const noexcept;

    /** Any thread. Number of recorded blocks, at most maxBlocks. */
    std::size_t getNumBlocks() const noexcept { return blockPowers.size(); }

    /** Any thread. Calls `visit(count, blockAt)` with a consistent view of the recorded block powers
        (mean-square, summed over channels); see BlockPowerStore::read(). */
    template <typename Visit>
    auto readBlockPowers (Visit&& visit) const noexcept { return blockPowers.read (visit); }

    /** Samples per block, lround(0.4 * rate). */
    int getWindowLength() const noexcept { return windowLength; }

    /** Samples between blocks, lround(0.1 * rate). */
    int getHopLength() const noexcept { return hopLength; }

private:
    int windowLength = 19200;
    int hopLength = 4800;
    bool measurable = false;                 // the prepared rate's K-weighting is stable
    int numPreparedChannels = 0;
    BiquadCoefficients shelf;
    BiquadCoefficients highPass;
    std::array<KWeightingChannel, maxChannels> filters {};
    SlidingBlockSums blockSums;
    BlockPowerStore blockPowers;             // appended by the audio thread, read by any thread
};

} // namespace bm
