#pragma once

#include <cstddef>
#include <vector>

namespace bm
{

/**
    Linear (not dB) true peak of `count` samples of each listed channel, examined at four times the
    sample rate: the samples themselves (represented by `peak`) and three interpolated phases between
    each pair, from an 8-tap windowed-sinc kernel.

    `peak` is the caller's sample peak (largest |x|) of the same samples; it is the starting value of
    the result and sets the threshold: only intervals whose left sample reaches 0.6 * peak are
    interpolated. Centres run from sample 4 to count - 6, so the first and last sample are never taps
    and fewer than 10 samples return `peak` unchanged (short inputs are safe: nothing is read out of
    bounds). A streaming caller keeps the last 9 samples of a chunk in front of the next.
    Reentrant, any thread including the audio thread: does not allocate (the kernel lives on the stack).
*/
double computeTruePeak (const std::vector<const float*>& channels, std::size_t count, double peak) noexcept;

/** Largest |x| over `count` samples of every listed channel (0 when there are none). Any thread, no
    allocation. Non-finite samples are not filtered: callers sanitise their buffers first. */
double computeSamplePeak (const std::vector<const float*>& channels, std::size_t count) noexcept;

} // namespace bm
