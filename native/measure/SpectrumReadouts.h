#pragma once

namespace bm
{

/** Number of points of the logarithmic spectrum read-out (20 Hz to 20 kHz). */
inline constexpr int logSpectrumPoints = 320;

/** Number of third-octave bands (centres 1000 * 2^(k/3) Hz, k = -17 to 13). */
inline constexpr int thirdOctaveBands = 31;

/** Level that stands for "nothing" in both read-outs, in dB. */
inline constexpr float spectrumFloorDb = -120.0f;

/** Frequency of point i (0 to 319) of the logarithmic read-out: 20 * 1000^(i/319) Hz. */
double logSpectrumFrequency (int pointIndex) noexcept;

/** Centre of third-octave band b (0 to 30): 1000 * 2^((b - 17)/3) Hz. */
double thirdOctaveCentre (int bandIndex) noexcept;

/**
    Writes the 320-point logarithmic spectrum of a power spectrum, in dB, to `out`.

    `power` holds `numBins` bin powers (bin k centred on k * binWidth Hz), `binWidth` is in Hz per bin,
    `mode` is 0 to 4 (values outside are clamped): 0 ("fft") 1/48 octave, showing the strongest bin of each
    band where a band spans more than a bin; 1 to 4 ("oct24", "oct12", "oct6", "oct3") 1/24, 1/12, 1/6 and
    1/3 octave, mean power. Every output is finite and at least
    -120 dB: non-finite bin powers count as 0, and a point whose band lies above the last bin, or any
    degenerate argument (numBins < 1, binWidth not positive and finite), reads -120.
    Reentrant; allocates one temporary array of numBins + 1 doubles, so message thread only.
*/
void computeLogSpectrum (const float* power, int numBins, double binWidth, int mode, float* out);

/**
    Writes the 31 third-octave band levels of a power spectrum, in dB, to `out`.

    Each level is the power inside the band (fractional end bins included) divided by the Hann window's
    noise bandwidth of 1.5 bins, so a full-scale sine inside a band reads 0 dB. Every output is finite
    and at least -120 dB, under the same rules as computeLogSpectrum().
    Reentrant; allocates one temporary array of numBins + 1 doubles, so message thread only.
*/
void computeThirdOctaveBands (const float* power, int numBins, double binWidth, float* out);

} // namespace bm
