#pragma once

#include <algorithm>
#include <cmath>

namespace bm
{

/** The smallest amplitude the dB figures tell apart: 1e-12, which reads -240 dB. */
inline constexpr double amplitudeFloor = 1e-12;

/** dB of a linear amplitude (a peak or an RMS level, full scale 1): 20 log10(max(linear, 1e-12)), so
    digital silence reads -240 dB rather than -infinity. Any thread. */
inline double amplitudeToDb (double linear) noexcept
{
    return 20.0 * std::log10 (std::max (linear, amplitudeFloor));
}

} // namespace bm
