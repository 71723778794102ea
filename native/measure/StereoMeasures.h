#pragma once

#include <cstddef>
#include <vector>

namespace bm
{

/**
    RMS of all listed channels together, in dB (0 dB for a full-scale square wave): sqrt of the sum of
    x^2 over every channel and sample divided by channels * count, null channels not counted. -infinity
    with no (non-null) channels, count 0 or an RMS below 1e-9. Any thread, no allocation.
*/
double computeRmsDb (const std::vector<const float*>& channels, std::size_t count) noexcept;

/** The RMS in dB of `numValues` samples whose squares sum to `sumOfSquares`, by computeRmsDb's rule
    (-infinity below 1e-9 RMS or with no values). */
double rmsDbOfSum (double sumOfSquares, double numValues) noexcept;

/**
    Stereo width in percent, 0 to 100: 200 * S / (M + S) capped at 100, with S and M the RMS of the side
    (L - R)/2 and mid (L + R)/2. Identical channels give 0; one silent channel, opposite channels or
    uncorrelated channels of equal level give about 100. 0 when `right` is null, count is 0 or both RMS
    values are negligible. Any thread, no allocation.
*/
double computeStereoWidth (const float* left, const float* right, std::size_t count) noexcept;

/** computeStereoWidth from its sums over `count` samples: of side^2 and mid^2, side = (L - R) * 0.5 and
    mid = (L + R) * 0.5 with the samples widened to double first (so samples near the float limit give a
    finite width). */
double stereoWidthOfSums (double sideSquares, double midSquares, double count) noexcept;

/**
    Correlation of two channels, -1 to +1: sum(L R) / sqrt(sum L^2 * sum R^2). Silence, a null channel or
    count 0 count as fully correlated (1). Any thread, no allocation.
*/
double computeCorrelation (const float* left, const float* right, std::size_t count) noexcept;

/** computeCorrelation from its sums: of L R, L^2 and R^2. */
double correlationOfSums (double products, double leftSquares, double rightSquares) noexcept;

/**
    Fills `out` with at most `maxPoints` goniometer points, flat as x0, y0, x1, y1, ...: x = side =
    (R - L) / (2 peak), y = mid = (R + L) / (2 peak), both in [-1, 1], with `peak` the largest magnitude
    in the window. One sample is picked per stride of count / maxPoints samples, jittered by a
    fixed-seed generator, so the same window always gives the same points. Near-silent picks
    (|mid| + |side| < 1e-4) are skipped, so fewer points may come back; a window whose peak is below
    1e-6 gives none. `right` may be null: the left channel then serves as both.
    Any thread; allocates only `out`'s storage (at most 2 * maxPoints floats).
*/
void sampleGoniometerPoints (const float* left, const float* right, std::size_t count, int maxPoints,
                             std::vector<float>& out);

/** sampleGoniometerPoints for a caller that knows the window's peak already: `peak` must be the largest
    |L[i]| and |R[i]| of the window (R being L when `right` is null); the window is not scanned for it. */
void sampleGoniometerPointsWithPeak (const float* left, const float* right, std::size_t count, int maxPoints,
                                     double peak, std::vector<float>& out);

} // namespace bm
