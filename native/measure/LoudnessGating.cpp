#include "measure/LoudnessGating.h"

#include "measure/IntegratedGate.h"

#include <algorithm>
#include <cmath>

namespace bm
{

double computeIntegratedLoudness (const std::vector<double>& blockPowers) noexcept
{
    return computeIntegratedLoudness (blockPowers.data(), blockPowers.size());
}

double computeIntegratedLoudness (const double* blockPowers, std::size_t count) noexcept
{
    return gatedLoudness (count, [blockPowers] (std::size_t i) { return blockPowers[i]; });
}

double computeLoudnessRange (const float* values, std::size_t count)
{
    std::vector<double> kept;
    kept.reserve (count);
    double energySum = 0.0;

    for (std::size_t i = 0; i < count; ++i)
    {
        // Compared as float on purpose: a value stored as exactly -70.0f is gated out.
        if (values[i] > (float) absoluteGateLufs)
        {
            const double v = values[i];
            kept.push_back (v);
            energySum += std::pow (10.0, (v + 0.691) / 10.0);
        }
    }

    if (kept.size() < 2)
        return 0.0;

    const double meanEnergy = std::max (energySum / (double) kept.size(), 1e-30);
    const double relativeGate = 10.0 * std::log10 (meanEnergy) - 0.691 - 20.0;

    std::erase_if (kept, [relativeGate] (double v) { return ! (v > relativeGate); });
    if (kept.size() < 2)
        return 0.0;

    std::sort (kept.begin(), kept.end());
    const std::size_t m = kept.size();
    const auto rank = [m] (double fraction)
    {
        return std::min ((std::size_t) std::lround ((double) (m - 1) * fraction), m - 1);
    };

    return std::max (kept[rank (0.95)] - kept[rank (0.1)], 0.0);
}

} // namespace bm
