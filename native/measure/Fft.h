#pragma once

#include <vector>

namespace bm
{

/**
    Radix-2 FFT of one fixed size with a built-in periodic Hann window and a calibrated power spectrum.

    All tables are built by the constructor and never change, so a transform costs only the butterflies.
    One thread at a time: powerSpectrum() writes the object's own work buffers.
*/
class Fft
{
public:
    /** Builds the tables and zeroed work buffers for `size` points.
        `size` must be a power of two, at least 2 (asserted). Allocates; not for the audio thread. */
    explicit Fft (int size);

    /** Number of points N. */
    int getSize() const noexcept { return size; }

    /** The periodic Hann window, N values: 0.5 - 0.5 cos(2 pi k / N). */
    const std::vector<float>& getWindow() const noexcept { return window; }

    /** In-place forward transform of N complex values (kernel e^(-2 pi i jk/N), no scaling).
        `real` and `imag` each hold N floats. Does not allocate; touches no member state. */
    void transform (float* real, float* imag) const noexcept;

    /** Reads N time samples from `input`, applies the Hann window and writes N/2 bin powers to `power`.
        Bin k stands for k * sampleRate / N Hz. Power is scaled by 16 / N^2, so a full-scale sine
        centred on a bin reads 1.0 there and 0.25 in each neighbour. Does not allocate; writes the
        object's work buffers, so one thread at a time. The result equals the scaled squared magnitudes
        of transform() on the windowed input to within float rounding. */
    void powerSpectrum (const float* input, float* power) noexcept;

private:
    void powerSpectrumByFullTransform (const float* input, float* power) noexcept;
    void powerSpectrumByHalfTransform (const float* input, float* power) noexcept;

    int size;
    std::vector<int> bitReversal;
    std::vector<float> cosTable;
    std::vector<float> sinTable;
    std::vector<float> window;
    std::vector<float> real;
    std::vector<float> imag;

    // The power spectrum of N real samples runs as one N/2-point complex transform of the even and odd
    // samples packed together, which halves the work; these tables serve that path.
    std::vector<float> splitWindow;    // window[2j] for j < N/2, then window[2j + 1]
    std::vector<int> quarterReversal;  // N/8 entries: u with its log2(N) - 3 bits reversed
    std::vector<float> stageCos;       // twiddles of every stage from the third on, stage after stage
    std::vector<float> stageSin;
};

} // namespace bm
