#include "analysis/Waveform.h"

#include "analysis/SampleKernels.h"

#include <algorithm>
#include <cmath>

namespace sor
{

bool computeWaveform (const std::vector<const float*>& channels, std::uint64_t numSamples, int columns,
                      float* out, const CancelFlag* cancel) noexcept
{
    if (columns < 1)
        return ! isCancelled (cancel);

    const double samplesPerColumn = (double) numSamples / (double) columns;
    std::uint64_t sinceLastPoll = 0;

    for (int column = 0; column < columns; ++column)
    {
        if (sinceLastPoll >= cancelPollSamples)
        {
            noteBlockReached();
            if (isCancelled (cancel))
                return false;
            sinceLastPoll = 0;
        }

        const auto first = waveformColumnStart (column, samplesPerColumn);
        const auto end = std::min (waveformColumnStart (column + 1, samplesPerColumn), numSamples);

        float lowest = 0.0f;
        float highest = 0.0f;
        if (end > first)
            for (const float* channel : channels)
                detail::foldRangeOf (channel + first, (std::size_t) (end - first), lowest, highest);

        out[2 * (std::size_t) column] = lowest;
        out[2 * (std::size_t) column + 1] = highest;
        sinceLastPoll += end > first ? end - first : 0;
    }

    return ! isCancelled (cancel);
}

} // namespace sor
