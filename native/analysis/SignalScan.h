#pragma once

#include "analysis/AnalysisResult.h"
#include "analysis/Cancellation.h"
#include "analysis/ZeroStretches.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sor
{

/** What one streaming read over every sample of every channel gives. */
struct SignalScan
{
    /** False when a NaN or infinite sample was met: then nothing else here is meaningful. */
    bool finite = true;
    /** Largest |x| over all channels. */
    double samplePeak = 0.0;
    /** Largest |x| over the first two channels (the first alone for one channel). */
    double stereoPeak = 0.0;
    /** Sum of x^2 over every sample of every channel. */
    double sumOfSquares = 0.0;
    /** Crest of every complete block whose RMS reaches 0.001, dB, in file order. */
    std::vector<float> blockCrestDb;
    ClippingStats clipping;
    /** Sums over the first two channels, L and R (when there are two or more): L R, L^2, R^2, side^2 and
        mid^2 as the width defines them ((L - R) * 0.5 and (L + R) * 0.5 formed in double); mid^2 is also
        the mono sum's energy. */
    double sumLR = 0.0, sumLL = 0.0, sumRR = 0.0, sumSide = 0.0, sumMid = 0.0;
    ZeroStretches zeros;
};

/**
    Reads every sample once, stretch by stretch (each stretch stays in the processor's cache while every
    measure takes from it), and gathers what the analysis measures from single reads: the non-finite
    check, sample peak, min/max waveform of `columns` columns (into `waveform`, 2 * columns floats,
    which must hold zeros), the sum of squares for the RMS, the crest of every complete
    `blockLength`-sample block, clipping runs, the stereo sums of the first two channels and the
    goniometer's peak, and which stretches are all zero.

    Sums run in eight partial sums and differ from one-by-one sums in the last bits only. When a NaN or
    infinite sample is met the scan still completes, with `finite` false. Returns false when cancelled.
    Any thread; allocates the block crest series and the zero map.
*/
bool scanSignal (const std::vector<const float*>& channels, std::uint64_t numSamples, std::uint64_t blockLength,
                 int columns, float* waveform, SignalScan& out, const CancelFlag* cancel);

} // namespace sor
