#include "analysis/KWeightedEnergy.h"

#include "measure/SampleScan.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace sor
{

namespace
{
    // Filter memory below this in every term counts as at rest. Fed silence, such a filter puts out
    // values whose squares flush to zero, so skipping it changes no energy; and clearing memory this
    // small changes nothing a later float input can show (the smallest normal float is about 1e-38).
    // Clearing is needed because, with denormals flushed, the feedback settles into a tiny limit cycle
    // near 1e-307 instead of reaching zero.
    constexpr double restLevel = 1e-160;

    bool isAtRest (const bm::BiquadState& s) noexcept
    {
        return std::abs (s.x1) < restLevel && std::abs (s.x2) < restLevel && std::abs (s.y1) < restLevel
               && std::abs (s.y2) < restLevel;
    }
}

KWeightedEnergy::KWeightedEnergy (double sampleRate, std::size_t numChannels, const ZeroStretches* zeroStretches)
    : filters (numChannels), energies (numChannels > 2 ? maxStretch : 0), zeros (zeroStretches)
{
    bm::designKWeighting (sampleRate, shelf, highPass);
}

bool KWeightedEnergy::skipSilence (std::size_t channel, const float* samples, std::uint64_t start,
                                   std::size_t count) const noexcept
{
    // A few seconds into a silence the filters come to rest, which makes long silent stretches cheap;
    // those the zero map knows are passed without being read.
    const auto& filter = filters[channel];
    return isAtRest (filter.shelf) && isAtRest (filter.highPass)
           && ((zeros != nullptr && zeros->isKnownZero (channel, start, count)) || bm::isAllZero (samples, count));
}

double KWeightedEnergy::accumulate (const std::vector<const float*>& channels, std::uint64_t start,
                                    std::size_t count, double sum) noexcept
{
    const std::size_t numChannels = filters.size();
    assert (channels.size() == numChannels && count <= maxStretch);

    const auto add = [&sum] (std::size_t, double energy) { sum += energy; };

    if (numChannels == 1)
    {
        const float* in = channels[0] + start;
        if (skipSilence (0, in, start, count))
            filters[0] = {};
        else
            bm::kWeighChannel (shelf, highPass, filters[0], in, count, add);
        return sum;
    }

    if (numChannels == 2)
    {
        const float* in0 = channels[0] + start;
        const float* in1 = channels[1] + start;
        if (skipSilence (0, in0, start, count) && skipSilence (1, in1, start, count))
            filters[0] = filters[1] = {};
        else
            bm::kWeighPair (shelf, highPass, filters[0], filters[1], in0, in1, count, add);
        return sum;
    }

    // More channels: their energies meet in a buffer first, pair by pair in list order.
    double* e = energies.data();
    std::fill (e, e + count, 0.0);
    std::size_t c = 0;
    for (; c < numChannels; c += 2)
    {
        const float* in0 = channels[c] + start;
        if (c + 1 == numChannels)
        {
            if (skipSilence (c, in0, start, count))
                filters[c] = {};
            else
                bm::kWeighChannel (shelf, highPass, filters[c], in0, count, [e] (std::size_t i, double energy) { e[i] += energy; });
            break;
        }

        const float* in1 = channels[c + 1] + start;
        if (skipSilence (c, in0, start, count) && skipSilence (c + 1, in1, start, count))
            filters[c] = filters[c + 1] = {};
        else
            bm::kWeighPair (shelf, highPass, filters[c], filters[c + 1], in0, in1, count,
                            [e] (std::size_t i, double energy) { e[i] += energy; });
    }

    for (std::size_t i = 0; i < count; ++i)
        sum += e[i];
    return sum;
}

} // namespace sor
