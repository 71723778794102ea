#pragma once

#include "analysis/Cancellation.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace sor
{

/**
    Min/max overview of a file in `columns` columns: column i covers samples floor(i c) up to but not
    including min(floor((i + 1) c), numSamples), c = numSamples / columns, and holds the smallest and the
    largest sample of every channel in that range, both starting at 0 (so min <= 0 <= max; an empty
    column holds (0, 0)). Writes the pairs (min, max) to out[2i], out[2i + 1]; `out` holds 2 * columns
    floats. Nothing when columns < 1. Returns false when cancelled (then `out` is partly written).
    Any thread; does not allocate.
*/
/** Where column `column` starts when each column covers `samplesPerColumn` (numSamples / columns)
    samples: floor(column * samplesPerColumn). Column i ends where column i + 1 starts, at most at the
    end of the file. */
inline std::uint64_t waveformColumnStart (int column, double samplesPerColumn) noexcept
{
    return (std::uint64_t) std::floor (column * samplesPerColumn);
}

bool computeWaveform (const std::vector<const float*>& channels, std::uint64_t numSamples, int columns,
                      float* out, const CancelFlag* cancel = nullptr) noexcept;

} // namespace sor
