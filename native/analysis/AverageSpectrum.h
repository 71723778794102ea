#pragma once

#include "analysis/Cancellation.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace sor
{

/**
    Long-term average power spectrum of the mono mean of `channels`: frames of `fftSize` samples start
    at 0, hop, 2 hop, ... (complete frames only), each goes through the Hann-windowed power spectrum
    (16 / N^2 scaling: a full-scale sine centred on a bin reads 1.0 there) and the bins are averaged in
    double. Writes fftSize / 2 floats to `out`: all 0 when no frame fits, the list is empty or holds a
    null pointer, `hop` is below 1, or the call is cancelled.

    A frame of digital silence counts as a frame with an all-zero spectrum; `knownSilent(start)`, when
    given, may tell so for the frame that starts at `start` without the frame being read.

    `inputGain` multiplies every sample before the transform (the powers by its square). A caller whose
    samples reach far beyond full scale passes a power of two that brings them near 1, which is exact:
    the float transform squares sums of many samples and would overflow to infinity above about 1e15.

    `fftSize` is a power of two, at least 2 (asserted). Any thread, reentrant; allocates one FFT object
    and a few buffers of fftSize values. Runs with denormals flushed to zero.
*/
void computeAverageSpectrum (const std::vector<const float*>& channels, std::uint64_t numSamples, int fftSize,
                             int hop, float* out, const CancelFlag* cancel = nullptr,
                             const std::function<bool (std::uint64_t start)>& knownSilent = {},
                             double inputGain = 1.0);

} // namespace sor
