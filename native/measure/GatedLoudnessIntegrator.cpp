#include "measure/GatedLoudnessIntegrator.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

namespace bm
{

GatedLoudnessIntegrator::GatedLoudnessIntegrator() noexcept
    : integrated (-std::numeric_limits<double>::infinity())
{
}

void GatedLoudnessIntegrator::prepare (double rate, int numChannels)
{
    assert (rate > 0.0 && numChannels >= 0);

    // Far beyond any audio rate the sample counts would not fit an int: nothing is measured there either.
    measurable = canMeasureLoudness (rate) && 0.4 * rate < (double) std::numeric_limits<int>::max();
    windowLength = measurable ? (int) std::lround (0.4 * rate) : 0;
    hopLength = measurable ? (int) std::lround (0.1 * rate) : 0;
    numPreparedChannels = std::clamp (numChannels, 0, maxChannels);
    designKWeighting (rate, shelf, highPass);

    // Every rate that can be measured has a hop of hundreds of samples and a window of four hops.
    if (measurable)
        blockSums.configure ((std::uint64_t) windowLength, (std::uint64_t) hopLength);

    histogram.allocate();
    reset();
}

void GatedLoudnessIntegrator::reset() noexcept
{
    filters.fill (KWeightingChannel {});
    blockSums.clear();
    histogram.clear();
    numBlocks.store (0, std::memory_order_release);
    integrated.store (-std::numeric_limits<double>::infinity(), std::memory_order_release);
}

void GatedLoudnessIntegrator::process (const float* const* channels, int numChannels, int numSamples) noexcept
{
    if (! measurable || numSamples <= 0)
        return;

    const int n = std::min (numChannels, numPreparedChannels);

    // Weighed in stretches through buffers on the stack: the energies of every channel are summed
    // sample by sample, pair of channels by pair, before they reach the block sums.
    constexpr int stretch = 256;
    float sanitised[2][stretch];
    double energies[stretch];

    for (int start = 0; start < numSamples; start += stretch)
    {
        const int count = std::min (stretch, numSamples - start);
        std::fill_n (energies, count, 0.0);

        // Channels run in pairs, side by side in the lanes of one vector.
        const auto add = [&] (std::size_t i, double squared) { energies[i] += squared; };
        for (int c = 0; c < n; c += 2)
        {
            const bool pair = c + 1 < n;
            for (int k = 0; k < (pair ? 2 : 1); ++k)
            {
                const float* x = channels[c + k] + start;
                for (int i = 0; i < count; ++i)
                    sanitised[k][i] = std::isfinite (x[i]) ? x[i] : 0.0f;
            }
            if (pair)
                kWeighPair (shelf, highPass, filters[(std::size_t) c], filters[(std::size_t) c + 1], sanitised[0],
                            sanitised[1], (std::size_t) count, add);
            else
                kWeighChannel (shelf, highPass, filters[(std::size_t) c], sanitised[0], (std::size_t) count, add);
        }

        processEnergies (energies, count);
    }
}

void GatedLoudnessIntegrator::processEnergies (const double* energies, int numSamples) noexcept
{
    if (! measurable || numSamples <= 0)
        return;

    const double length = (double) windowLength;
    blockSums.push (energies, (std::size_t) numSamples, [this, length] (double blockSum)
    {
        histogram.add (blockSum / length);
        numBlocks.store (numBlocks.load (std::memory_order_relaxed) + 1, std::memory_order_release);
        integrated.store (histogram.getIntegratedLoudness(), std::memory_order_release);
    });
}

} // namespace bm
