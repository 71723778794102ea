#include "measure/KWeighting.h"

#include <algorithm>
#include <cmath>

namespace bm
{

void designKWeighting (double fs, BiquadCoefficients& shelf, BiquadCoefficients& highPass) noexcept
{
    {
        // High shelf: centre 1681.974450955533 Hz, +3.999843853973347 dB, Q 0.7071752369554196.
        // 5284.078578647628 is pi times the centre frequency.
        const double K = std::tan (5284.078578647628 / fs);
        const double Vh = std::pow (10.0, 0.19999219269866736);
        const double Vb = std::pow (Vh, 0.4996667741545416);
        const double Q = 0.7071752369554196;
        const double a0 = 1.0 + K / Q + K * K;

        shelf.b0 = (Vh + Vb * K / Q + K * K) / a0;
        shelf.b1 = 2.0 * (K * K - Vh) / a0;
        shelf.b2 = (Vh - Vb * K / Q + K * K) / a0;
        shelf.a1 = 2.0 * (K * K - 1.0) / a0;
        shelf.a2 = (1.0 - K / Q + K * K) / a0;
    }
    {
        // High-pass: corner 38.13547087602444 Hz, Q 0.5003270373238773; 119.8061151453059 is pi times
        // the corner. The numerator is divided by a0 too, which gives unity gain at high frequencies.
        const double K = std::tan (119.8061151453059 / fs);
        const double Q = 0.5003270373238773;
        const double a0 = 1.0 + K / Q + K * K;

        highPass.b0 = 1.0 / a0;
        highPass.b1 = -2.0 / a0;
        highPass.b2 = 1.0 / a0;
        highPass.a1 = 2.0 * (K * K - 1.0) / a0;
        highPass.a2 = (1.0 - K / Q + K * K) / a0;
    }
}

namespace
{
    bool isStable (const BiquadCoefficients& c) noexcept
    {
        const bool finite = std::isfinite (c.b0) && std::isfinite (c.b1) && std::isfinite (c.b2) && std::isfinite (c.a1)
                            && std::isfinite (c.a2);
        // The stability triangle of a second-order denominator 1 + a1 z^-1 + a2 z^-2.
        return finite && std::abs (c.a2) < 1.0 && std::abs (c.a1) < 1.0 + c.a2;
    }
}

bool canMeasureLoudness (double sampleRate) noexcept
{
    // The bilinear design maps the shelf's centre to tan(pi * centre / rate), which is positive only
    // while the centre lies below the Nyquist frequency; further down tan wraps round and may even look
    // stable. 1681.974450955533 Hz is the centre used in designKWeighting().
    constexpr double shelfCentreHz = 1681.974450955533;
    if (! (std::isfinite (sampleRate) && sampleRate > 2.0 * shelfCentreHz))
        return false;

    BiquadCoefficients shelf, highPass;
    designKWeighting (sampleRate, shelf, highPass);
    return isStable (shelf) && isStable (highPass);
}

double loudnessOfPower (double p) noexcept
{
    // 1e-30 keeps silence finite inside the formula; callers map "nothing measured" to -infinity.
    return 10.0 * std::log10 (std::max (p, 1e-30)) - 0.691;
}

} // namespace bm
