#pragma once

#include "analysis/AnalysisResult.h"
#include "analysis/Cancellation.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace sor
{

/** Receives the analysis's progress: a fraction from 0.04 to 1.0, strictly increasing within a call,
    and the name of the stage that starts (a constant string that outlives the call). */
using ProgressCallback = std::function<void (double fraction, const char* stage)>;

/**
    Measures one whole decoded file: loudness, range and short-term series, sample and true peak, RMS,
    crest, PLR, block crest, clipping, stereo image, goniometer, third-octave balance, band balance and a
    min/max waveform of `waveformColumns` columns.

    `channels` holds one pointer per channel (left first, then right; only the first two take part in
    the stereo measures) to `numSamples` samples of nominal full scale +-1.0. The caller's arrays are
    only read; a channel holding NaN or infinite samples is analysed from a copy in which they are 0.

    Empty input (no channel, a null channel, no sample, or a rate that is not usable: not finite, below
    5 Hz or above maxSampleRate) returns the defaults with sampleRate, numSamples and duration set and
    reports no progress. A file whose largest sample is below 1e-6 is silent: only the sample peak and
    the waveform are measured, and the stages end after "Scanning peaks" with "Done".

    `progress` (may be empty) is called on the calling thread before each stage: "Scanning peaks" 0.04,
    "True peak" 0.14, "Integrated loudness" 0.30, "Loudness over time" 0.45, "Dynamics" 0.55,
    "Stereo image" 0.65, "Spectral balance" 0.72, and "Done" 1.0 when the record is complete.

    `cancel` (may be null) is polled between stages and every cancelPollSamples samples inside the long
    loops. Once it is set the call returns promptly with the defaults (entry fields set) and reports
    nothing further, not even "Done".

    At a rate where loudness cannot be measured (bm::canMeasureLoudness: 3363.95 Hz and below) the
    loudness fields keep their "nothing measured" defaults (lufs -inf, empty shortTerm, lra 0,
    maxShortTerm -inf, hence plr 0); everything else is measured at the rate given.

    Any thread; several calls may run at once (they share only the count of blocks, noteBlockReached).
    Allocates the result, the hop energies and short series (about 30 bytes per 100 ms), a byte per
    4096 samples of each channel (where the silent stretches are), copies of channels that need
    sanitising, and a few hundred kilobytes of scratch, whatever the file's length. Runs with
    denormals flushed to zero. Allocation failure propagates as std::bad_alloc.
*/
AnalysisResult analyze (const std::vector<const float*>& channels, std::uint64_t numSamples, double sampleRate,
                        int waveformColumns, const ProgressCallback& progress = {},
                        const CancelFlag* cancel = nullptr);

/** Largest |x| over `numSamples` samples of every channel, widened to double; 0 for no samples.
    Samples must be finite. Any thread; does not allocate. */
double computeSamplePeak (const std::vector<const float*>& channels, std::uint64_t numSamples) noexcept;

} // namespace sor
