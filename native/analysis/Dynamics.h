#pragma once

#include "analysis/AnalysisResult.h"
#include "analysis/SignalScan.h"

#include <cstddef>

namespace sor
{

/**
    The "Dynamics" step of the analysis: rmsDb, crestDb and plr (which need samplePeakDb, truePeakDb and
    lufs already in `result`), and blockCrestDb and clipping, taken from the signal scan of the file's
    `numChannels` channels (moved out of `scan`). Any thread; does not allocate.
*/
void storeDynamics (AnalysisResult& result, SignalScan& scan, std::size_t numChannels) noexcept;

} // namespace sor
