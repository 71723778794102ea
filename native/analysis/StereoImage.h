#pragma once

#include "analysis/AnalysisResult.h"
#include "analysis/SignalScan.h"

#include <cstdint>
#include <vector>

namespace sor
{

/**
    How much level a channel pair loses when summed to mono, in dB from -60 to 0: the energy of
    (L + R) / 2 over the mean energy of L and R. 0 when a pointer is null, n is 0 or the pair holds no
    energy (below 1e-12); -60 for opposite channels. Any thread; does not allocate.
*/
double computeMonoLossDb (const float* left, const float* right, std::uint64_t n) noexcept;

/** computeMonoLossDb from its sums: of ((L + R) / 2)^2 and of (L^2 + R^2) / 2. */
double monoLossDbOfSums (double monoEnergy, double meanEnergy) noexcept;

/** The mono verdict: correlation above 0.999 and width below 1 %, both strictly. */
bool isMonoPair (double correlation, double widthPercent) noexcept;

/** Goniometer points kept per file. */
inline constexpr int goniometerPoints = 600;

/**
    The "Stereo image" step of the analysis: correlation, width, mono loss and the mono verdict of the
    first two channels from the signal scan's sums (left at their defaults for one channel), then the
    goniometer cloud of up to 600 points (a single channel serves as both sides). Any thread; allocates
    the goniometer points.
*/
void storeStereoImage (AnalysisResult& result, const SignalScan& scan, const std::vector<const float*>& channels);

} // namespace sor
