#pragma once

#include "measure/IntegratedLoudnessHistogram.h"
#include "measure/KWeighting.h"
#include "measure/KWeightingLoops.h"
#include "measure/SlidingBlockSums.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace bm
{

/**
    Streaming gated integrated loudness: K-weights the fed channels, forms a 400 ms block power every
    100 ms (blocks overlap by 75 %) and gates every block since the last reset, however long ago that
    was. Each block is formed from running 100 ms sums, so every block costs the same few additions;
    it goes into a fixed loudness histogram (IntegratedLoudnessHistogram: exact to 0.001 LU at the
    relative gate, see there) and the integrated loudness is worked out again and published as the
    block completes, in O(log bins), so reading it costs one atomic load.

    At a rate where loudness cannot be measured (see canMeasureLoudness: 3363.95 Hz and below) it records
    no block, and the integrated loudness stays -infinity.

    Threads: prepare() before processing starts; process(), processEnergies() and reset() on the audio
    thread (never concurrently with prepare()); getIntegratedLoudness() and getNumBlocks() on any
    thread, also while the audio thread processes or resets (the histogram itself is the audio
    thread's alone).
*/
class GatedLoudnessIntegrator
{
public:
    /** Most channels process() weighs; further channels are ignored. */
    static constexpr int maxChannels = 8;

    GatedLoudnessIntegrator() noexcept;

    /** Sets the rate (Hz, > 0) and channel count (up to maxChannels are measured), designs the filters,
        zeroes all state and forgets every block. Allocates the histogram on its first call only;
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

    /** Audio thread. Zeroes filter states and the running sums and forgets every block; rate, lengths
        and coefficients stay. O(1); never allocates or locks. */
    void reset() noexcept;

    /** Any thread. Gated integrated loudness in LUFS of every block since the last reset (as of the
        last completed block), -infinity when nothing passes the gates (or fewer than 400 ms were fed,
        or the rate cannot be measured). Wait-free, does not allocate. */
    double getIntegratedLoudness() const noexcept { return integrated.load (std::memory_order_acquire); }

    /** Any thread. Number of blocks completed since the last reset (all of them count). */
    std::uint64_t getNumBlocks() const noexcept { return numBlocks.load (std::memory_order_acquire); }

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
    IntegratedLoudnessHistogram histogram;   // the audio thread's alone
    std::atomic<double> integrated;          // written by the audio thread, read by any thread
    std::atomic<std::uint64_t> numBlocks { 0 };

    static_assert (std::atomic<double>::is_always_lock_free);
    static_assert (std::atomic<std::uint64_t>::is_always_lock_free);
};

} // namespace bm
