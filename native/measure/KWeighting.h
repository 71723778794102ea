#pragma once

namespace bm
{

/** One second-order section with a0 normalised to 1. The default is the identity section. */
struct BiquadCoefficients
{
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
};

/** One channel's direct-form-I memory of one section: the previous two inputs and outputs. */
struct BiquadState
{
    double x1 = 0.0;
    double x2 = 0.0;
    double y1 = 0.0;
    double y2 = 0.0;
};

/**
    Fills the two K-weighting stages (high shelf, then high-pass) for a sample rate in Hz (> 0).

    The high-pass numerator is normalised by a0 like its denominator, so the high-pass has unity gain at
    high frequencies; against the BS.1770 coefficient table this reads about 0.04 dB lower at 48 kHz.
    Any thread; does not allocate.
*/
void designKWeighting (double sampleRate, BiquadCoefficients& shelf, BiquadCoefficients& highPass) noexcept;

/**
    True when loudness can be measured at `sampleRate` (Hz): the rate is finite and positive and both
    K-weighting stages designed for it are stable (finite coefficients, poles inside the unit circle).

    The shelf's bilinear design needs a rate above twice its 1681.97 Hz centre: at 3363.95 Hz and below
    its feedback grows without bound, and any loudness read through it would be a wrong number. Every
    loudness measure in the system asks this first and reports "nothing measured" below it.
    Any thread; does not allocate.
*/
bool canMeasureLoudness (double sampleRate) noexcept;

/**
    One direct-form-I step of a section: returns the output for input `x` and advances `s`.
    Every K-weighting filter in the system runs this step: the shelf on the input, the high-pass on the
    shelf's output, each with its own state. Real-time safe.
*/
inline double biquadStep (const BiquadCoefficients& c, BiquadState& s, double x) noexcept
{
    const double y = c.b0 * x + c.b1 * s.x1 + c.b2 * s.x2 - c.a1 * s.y1 - c.a2 * s.y2;
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

/** The lowest loudness the meter and the analysis show, in LUFS: anything quieter reads as this in
    their series (or as nothing measured where a single value is wanted). */
inline constexpr double loudnessFloorLufs = -120.0;

/** Loudness of a mean-square K-weighted power p: 10 log10(max(p, 1e-30)) - 0.691, in LUFS. */
double loudnessOfPower (double meanSquarePower) noexcept;

} // namespace bm
