#pragma once

#include <algorithm>
#include <cmath>

namespace bm
{

/** The smallest amplitude the dB figures tell apart: 1e-12, which reads -240 dB. */
inline constexpr double amplitudeFloor = 1e-12;

/** The smallest power the dB figures tell apart: 1e-24, which reads -240 dB. */
inline constexpr double powerFloor = 1e-24;

/** dB of a linear amplitude (a peak or an RMS level, full scale 1): 20 log10(max(linear, 1e-12)), so
    digital silence reads -240 dB rather than -infinity. Any thread. */
inline double amplitudeToDb (double linear) noexcept
{
    return 20.0 * std::log10 (std::max (linear, amplitudeFloor));
}

/** dB of a power (a squared amplitude, a bin power): 10 log10(max(power, 1e-24)). Any thread. */
inline double powerToDb (double power) noexcept
{
    return 10.0 * std::log10 (std::max (power, powerFloor));
}

} // namespace bm
