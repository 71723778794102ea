#include "analysis/Dynamics.h"

#include "measure/StereoMeasures.h"

#include <cmath>
#include <utility>

namespace sor
{

void storeDynamics (AnalysisResult& result, SignalScan& scan, std::size_t numChannels) noexcept
{
    result.rmsDb = bm::rmsDbOfSum (scan.sumOfSquares, (double) numChannels * (double) result.numSamples);
    result.crestDb = std::isfinite (result.rmsDb) ? result.samplePeakDb - result.rmsDb : 0.0;
    result.plr = std::isfinite (result.lufs) ? result.truePeakDb - result.lufs : 0.0;
    result.blockCrestDb = std::move (scan.blockCrestDb);
    result.clipping = scan.clipping;
}

} // namespace sor
