#include "analysis/StereoImage.h"

#include "measure/StereoMeasures.h"

#include <algorithm>
#include <cmath>

namespace sor
{

namespace
{
    constexpr double minimumEnergy = 1e-12;
    constexpr double ratioFloor = 1e-6;       // -60 dB: a silent mono sum
    constexpr double monoLossFloorDb = -60.0;
    constexpr double monoCorrelation = 0.999;
    constexpr double monoWidthPercent = 1.0;
}

double computeMonoLossDb (const float* left, const float* right, std::uint64_t n) noexcept
{
    if (left == nullptr || right == nullptr || n == 0)
        return 0.0;

    double mono = 0.0, mean = 0.0;
    for (std::uint64_t i = 0; i < n; ++i)
    {
        const double l = left[i];
        const double r = right[i];
        const double mid = (l + r) / 2.0;
        mono += mid * mid;
        mean += (l * l + r * r) / 2.0;
    }
    return monoLossDbOfSums (mono, mean);
}

double monoLossDbOfSums (double monoEnergy, double meanEnergy) noexcept
{
    if (! (meanEnergy >= minimumEnergy))
        return 0.0;
    return std::max (monoLossFloorDb, 10.0 * std::log10 (std::max (ratioFloor, monoEnergy / meanEnergy)));
}

bool isMonoPair (double correlation, double widthPercent) noexcept
{
    return correlation > monoCorrelation && widthPercent < monoWidthPercent;
}

void storeStereoImage (AnalysisResult& result, const SignalScan& scan, const std::vector<const float*>& channels)
{
    const auto n = (std::size_t) result.numSamples;
    const float* left = channels.front();
    const float* right = channels.size() >= 2 ? channels[1] : nullptr;

    if (right != nullptr)
    {
        auto& stereo = result.stereo;
        stereo.correlation = bm::correlationOfSums (scan.sumLR, scan.sumLL, scan.sumRR);
        stereo.width = bm::stereoWidthOfSums (scan.sumSide, scan.sumMid, (double) n);
        stereo.monoLossDb = monoLossDbOfSums (scan.sumMid, (scan.sumLL + scan.sumRR) / 2.0);
        stereo.isMono = isMonoPair (stereo.correlation, stereo.width);
    }

    bm::sampleGoniometerPointsWithPeak (left, right, n, goniometerPoints, scan.stereoPeak, result.goniometer);
}

} // namespace sor
