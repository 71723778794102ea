#include "measure/Fft.h"

#include "measure/VectorWidth.h"

#include <cassert>
#include <cmath>
#include <cstring>
#include <utility>

namespace bm
{

namespace
{
    // 2 pi, written out so that every table is computed from the same double constant.
    constexpr double twoPi = 6.283185307179586;

    // Below this the half-size path (a first radix-4 pass, then radix-4 and radix-2 passes) has nothing
    // to gain.
    constexpr int minimumHalfTransformSize = 16;
}

namespace
{
    /** `width` floats in one vector: the widest the processor offers for the version that uses it.
        Elementwise arithmetic only, so every width computes exactly the same numbers. */
    template <int width>
    struct Floats
    {
        typedef float Type __attribute__ ((vector_size (width * sizeof (float))));
    };

    // The kernels below are always inlined into the version that calls them, so that they are compiled
    // for its processor; vectors are passed by reference only, never by value across a call.
    #define BM_FFT_KERNEL inline __attribute__ ((always_inline))

    template <typename V>
    BM_FFT_KERNEL void load (V& v, const float* p) noexcept
    {
        std::memcpy (&v, p, sizeof v);
    }

    template <typename V>
    BM_FFT_KERNEL void store (float* p, const V& v) noexcept
    {
        std::memcpy (p, &v, sizeof v);
    }

    /** Loads the `width` floats that end at p[width - 1], last one first. */
    template <int width, typename V>
    BM_FFT_KERNEL void loadReversed (V& v, const float* p) noexcept
    {
        V forward;
        load (forward, p);
        if constexpr (width == 4)
            v = __builtin_shufflevector (forward, forward, 3, 2, 1, 0);
        else if constexpr (width == 8)
            v = __builtin_shufflevector (forward, forward, 7, 6, 5, 4, 3, 2, 1, 0);
        else
            v = __builtin_shufflevector (forward, forward, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    }

    /** One radix-2 stage of half-block h over the whole array: for each block of 2h, b = a - w b and
        a = a + w b with twiddles w[0 .. h - 1]. */
    template <int width>
    BM_FFT_KERNEL void radix2Pass (float* re, float* im, int m, int h, const float* wr, const float* wi) noexcept
    {
        using V = typename Floats<width>::Type;
        for (int s = 0; s < m; s += 2 * h)
            for (int j = 0; j < h; j += width)
            {
                float* ar = re + s + j;
                float* ai = im + s + j;
                float* br = ar + h;
                float* bi = ai + h;
                V cr, ci, xr, xi, yr, yi;
                load (cr, wr + j);
                load (ci, wi + j);
                load (xr, ar);
                load (xi, ai);
                load (yr, br);
                load (yi, bi);
                const V tr = cr * yr - ci * yi;
                const V ti = cr * yi + ci * yr;
                store (br, V (xr - tr));
                store (bi, V (xi - ti));
                store (ar, V (xr + tr));
                store (ai, V (xi + ti));
            }
    }

    /** Two radix-2 stages (half-blocks h and 2h) in one pass over the array, the four elements of each
        pair of butterflies held in registers between them: the operations, and so the figures, are
        exactly those of the two stages one after the other, at half the memory traffic. `w1` holds the
        h twiddles of the first stage, `w2` the 2h of the second. */
    template <int width>
    BM_FFT_KERNEL void radix4Pass (float* re, float* im, int m, int h, const float* w1r, const float* w1i, const float* w2r,
                            const float* w2i) noexcept
    {
        using V = typename Floats<width>::Type;
        for (int s = 0; s < m; s += 4 * h)
            for (int j = 0; j < h; j += width)
            {
                float* pr[4] = { re + s + j, re + s + h + j, re + s + 2 * h + j, re + s + 3 * h + j };
                float* pi[4] = { im + s + j, im + s + h + j, im + s + 2 * h + j, im + s + 3 * h + j };
                V ar, ai, br, bi, cr, ci, dr, di;
                load (ar, pr[0]);
                load (ai, pi[0]);
                load (br, pr[1]);
                load (bi, pi[1]);
                load (cr, pr[2]);
                load (ci, pi[2]);
                load (dr, pr[3]);
                load (di, pi[3]);

                // First stage: (a, b) and (c, d), both with w1[j].
                {
                    V wr, wi;
                    load (wr, w1r + j);
                    load (wi, w1i + j);
                    const V tr = wr * br - wi * bi, ti = wr * bi + wi * br;
                    br = ar - tr;
                    bi = ai - ti;
                    ar = ar + tr;
                    ai = ai + ti;
                    const V ur = wr * dr - wi * di, ui = wr * di + wi * dr;
                    dr = cr - ur;
                    di = ci - ui;
                    cr = cr + ur;
                    ci = ci + ui;
                }
                // Second stage: (a, c) with w2[j], (b, d) with w2[h + j].
                {
                    V wr, wi, vr, vi;
                    load (wr, w2r + j);
                    load (wi, w2i + j);
                    load (vr, w2r + h + j);
                    load (vi, w2i + h + j);
                    const V tr = wr * cr - wi * ci, ti = wr * ci + wi * cr;
                    cr = ar - tr;
                    ci = ai - ti;
                    ar = ar + tr;
                    ai = ai + ti;
                    const V ur = vr * dr - vi * di, ui = vr * di + vi * dr;
                    dr = br - ur;
                    di = bi - ui;
                    br = br + ur;
                    bi = bi + ui;
                }

                store (pr[0], ar);
                store (pi[0], ai);
                store (pr[1], br);
                store (pi[1], bi);
                store (pr[2], cr);
                store (pi[2], ci);
                store (pr[3], dr);
                store (pi[3], di);
            }
    }

    /** The tables the half-size power spectrum reads. */
    struct HalfSpectrumTables
    {
        int m;                        // N/2 points of the complex transform
        const float* evenWindow;      // window[2j], j < m
        const float* oddWindow;       // window[2j + 1]
        const int* quarterReversal;   // m/4 entries: u with its log2(m) - 2 bits reversed
        const float* stageCos;        // twiddles of the stages from half-block 4 on, stage after stage
        const float* stageSin;
        const float* cosTable;        // e^(-2 pi i k / N), k < N/2
        const float* sinTable;
        float scale;                  // 16 / N^2
    };

    /** The first two stages of the m-point transform of z[j] = w[2j] x[2j] + i w[2j + 1] x[2j + 1],
        taken in bit-reversed order: 4-point transforms whose twiddles are 1 and -i. The four inputs of
        the transform that lands at 4t .. 4t + 3 are z[u], z[u + m/2], z[u + m/4] and z[u + 3m/4], u being
        t with its bits reversed; so the inputs are read in order, four transforms side by side in the
        lanes of a vector, and each transform's four outputs are turned into a row and written at once. */
    BM_FFT_KERNEL void firstStages (const float* x, const HalfSpectrumTables& t, float* zr, float* zi) noexcept
    {
        const int q = t.m / 4;
        const int inputOffset[4] = { 0, 2 * q, q, 3 * q };
        int u = 0;

        using V = typename Floats<4>::Type;
        for (; u + 4 <= q; u += 4)
        {
            V xr[4], xi[4];
            for (int k = 0; k < 4; ++k)
            {
                const int j = u + inputOffset[k];
                V a, b, we, wo;
                load (a, x + 2 * j);
                load (b, x + 2 * j + 4);
                load (we, t.evenWindow + j);
                load (wo, t.oddWindow + j);
                xr[k] = we * __builtin_shufflevector (a, b, 0, 2, 4, 6);
                xi[k] = wo * __builtin_shufflevector (a, b, 1, 3, 5, 7);
            }
            const V b0r = xr[0] + xr[1], b0i = xi[0] + xi[1];
            const V b1r = xr[0] - xr[1], b1i = xi[0] - xi[1];
            const V b2r = xr[2] + xr[3], b2i = xi[2] + xi[3];
            const V b3r = xr[2] - xr[3], b3i = xi[2] - xi[3];
            // Outputs 0 .. 3 of each lane's transform; -i * b3 = (b3i, -b3r).
            const V re[4] = { b0r + b2r, b1r + b3i, b0r - b2r, b1r - b3i };
            const V im[4] = { b0i + b2i, b1i - b3r, b0i - b2i, b1i + b3r };

            for (int part = 0; part < 2; ++part)
            {
                const V* o = part == 0 ? re : im;
                float* z = part == 0 ? zr : zi;
                const V t0 = __builtin_shufflevector (o[0], o[1], 0, 4, 1, 5);
                const V t1 = __builtin_shufflevector (o[0], o[1], 2, 6, 3, 7);
                const V t2 = __builtin_shufflevector (o[2], o[3], 0, 4, 1, 5);
                const V t3 = __builtin_shufflevector (o[2], o[3], 2, 6, 3, 7);
                store (z + 4 * t.quarterReversal[u], V (__builtin_shufflevector (t0, t2, 0, 1, 4, 5)));
                store (z + 4 * t.quarterReversal[u + 1], V (__builtin_shufflevector (t0, t2, 2, 3, 6, 7)));
                store (z + 4 * t.quarterReversal[u + 2], V (__builtin_shufflevector (t1, t3, 0, 1, 4, 5)));
                store (z + 4 * t.quarterReversal[u + 3], V (__builtin_shufflevector (t1, t3, 2, 3, 6, 7)));
            }
        }

        for (; u < q; ++u)
        {
            float xr[4], xi[4];
            for (int k = 0; k < 4; ++k)
            {
                const int j = u + inputOffset[k];
                xr[k] = t.evenWindow[j] * x[2 * j];
                xi[k] = t.oddWindow[j] * x[2 * j + 1];
            }
            const float b0r = xr[0] + xr[1], b0i = xi[0] + xi[1];
            const float b1r = xr[0] - xr[1], b1i = xi[0] - xi[1];
            const float b2r = xr[2] + xr[3], b2i = xi[2] + xi[3];
            const float b3r = xr[2] - xr[3], b3i = xi[2] - xi[3];
            const int s = 4 * t.quarterReversal[u];
            zr[s] = b0r + b2r;
            zi[s] = b0i + b2i;
            zr[s + 2] = b0r - b2r;
            zi[s + 2] = b0i - b2i;
            zr[s + 1] = b1r + b3i;
            zi[s + 1] = b1i - b3r;
            zr[s + 3] = b1r - b3i;
            zi[s + 3] = b1i + b3r;
        }
    }

    /** The half-size power spectrum: the first two stages, the remaining stages of the m-point transform
        (half-blocks 4 .. m/2, in radix-4 passes while two stages are left, whose twiddles lie stage after
        stage in stageCos/stageSin from offset h - 4), then the split of Z into the spectrum of the real
        input and its scaled power. `width` floats per vector in the later stages. */
    template <int width>
    BM_FFT_KERNEL void halfSpectrum (const float* input, const HalfSpectrumTables& t, float* zr, float* zi, float* power) noexcept
    {
        firstStages (input, t, zr, zi);

        const int m = t.m;
        const float* stageCos = t.stageCos;
        const float* stageSin = t.stageSin;
        const float* cosTable = t.cosTable;
        const float* sinTable = t.sinTable;
        const float scale = t.scale;

        int h = 4;
        for (; 4 * h <= m; h *= 4)
        {
            if (h >= width)
                radix4Pass<width> (zr, zi, m, h, stageCos + (h - 4), stageSin + (h - 4), stageCos + (2 * h - 4), stageSin + (2 * h - 4));
            else
                radix4Pass<4> (zr, zi, m, h, stageCos + (h - 4), stageSin + (h - 4), stageCos + (2 * h - 4), stageSin + (2 * h - 4));
        }
        if (2 * h <= m)
        {
            if (h >= width)
                radix2Pass<width> (zr, zi, m, h, stageCos + (h - 4), stageSin + (h - 4));
            else
                radix2Pass<4> (zr, zi, m, h, stageCos + (h - 4), stageSin + (h - 4));
        }

        // Split Z into the spectrum X of the real input: with E and O the transforms of the even and odd
        // samples, E[k] = (Z[k] + conj Z[m - k]) / 2, O[k] = (Z[k] - conj Z[m - k]) / 2i and
        // X[k] = E[k] + e^(-2 pi i k / N) O[k]; cosTable and sinTable hold those twiddles.
        const float x0 = zr[0] + zi[0];
        power[0] = scale * (x0 * x0);

        using V = typename Floats<width>::Type;
        int k = 1;
        for (; k + width <= m; k += width)
        {
            V ar, ai, cr, ci, w0, w1;
            load (ar, zr + k);
            load (ai, zi + k);
            loadReversed<width> (cr, zr + m - k - (width - 1));
            loadReversed<width> (ci, zi + m - k - (width - 1));
            load (w0, cosTable + k);
            load (w1, sinTable + k);
            const V er = 0.5f * (ar + cr), ei = 0.5f * (ai - ci);
            const V orr = 0.5f * (ai + ci), oi = -0.5f * (ar - cr);
            const V xr = er + (w0 * orr - w1 * oi);
            const V xi = ei + (w0 * oi + w1 * orr);
            store (power + k, V (scale * (xi * xi + xr * xr)));
        }
        for (; k < m; ++k)
        {
            const float ar = zr[k], ai = zi[k];
            const float cr = zr[m - k], ci = zi[m - k];
            const float er = 0.5f * (ar + cr), ei = 0.5f * (ai - ci);
            const float orr = 0.5f * (ai + ci), oi = -0.5f * (ar - cr);
            const float w0 = cosTable[k], w1 = sinTable[k];
            const float xr = er + (w0 * orr - w1 * oi);
            const float xi = ei + (w0 * oi + w1 * orr);
            power[k] = scale * (xi * xi + xr * xr);
        }
    }

    // One version per vector width: the same operations, more of them per instruction.
    void halfSpectrumBasic (const float* input, const HalfSpectrumTables& t, float* zr, float* zi, float* power) noexcept
    {
        halfSpectrum<4> (input, t, zr, zi, power);
    }

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
    __attribute__ ((target ("avx2")))
    void halfSpectrumAvx2 (const float* input, const HalfSpectrumTables& t, float* zr, float* zi, float* power) noexcept
    {
        halfSpectrum<8> (input, t, zr, zi, power);
    }

    __attribute__ ((target ("avx512f")))
    void halfSpectrumAvx512 (const float* input, const HalfSpectrumTables& t, float* zr, float* zi, float* power) noexcept
    {
        halfSpectrum<16> (input, t, zr, zi, power);
    }
#endif

    void halfSpectrumHere (const float* input, const HalfSpectrumTables& t, float* zr, float* zi, float* power) noexcept
    {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
        switch (detail::widestVectors())
        {
            case detail::VectorWidth::avx512: return halfSpectrumAvx512 (input, t, zr, zi, power);
            case detail::VectorWidth::avx2: return halfSpectrumAvx2 (input, t, zr, zi, power);
            case detail::VectorWidth::basic: break;
        }
#endif
        halfSpectrumBasic (input, t, zr, zi, power);
    }

    #undef BM_FFT_KERNEL
}

Fft::Fft (int n)
    : size (n),
      bitReversal ((size_t) n, 0),
      cosTable ((size_t) n / 2, 0.0f),
      sinTable ((size_t) n / 2, 0.0f),
      window ((size_t) n, 0.0f),
      real ((size_t) n, 0.0f),
      imag ((size_t) n, 0.0f)
{
    assert (n >= 2 && (n & (n - 1)) == 0);

    int bits = 0;
    while ((1 << bits) < n)
        ++bits;

    for (int j = 0; j < n; ++j)
    {
        int reversed = 0;
        for (int b = 0; b < bits; ++b)
            if ((j >> b) & 1)
                reversed |= 1 << (bits - 1 - b);
        bitReversal[(size_t) j] = reversed;
    }

    for (int k = 0; k < n / 2; ++k)
    {
        const double angle = (double) k * -twoPi / (double) n;
        cosTable[(size_t) k] = (float) std::cos (angle);
        sinTable[(size_t) k] = (float) std::sin (angle);
    }

    for (int k = 0; k < n; ++k)
        window[(size_t) k] = (float) (0.5 - 0.5 * std::cos ((double) k * twoPi / (double) n));

    if (n >= minimumHalfTransformSize)
    {
        const int m = n / 2;
        splitWindow.resize ((size_t) n);
        for (int j = 0; j < m; ++j)
        {
            splitWindow[(size_t) j] = window[(size_t) (2 * j)];
            splitWindow[(size_t) (m + j)] = window[(size_t) (2 * j + 1)];
        }

        // Reversing bits - 3 bits of u < N/8: the bit reversal of j < N/2 is bitReversal[j] >> 1.
        quarterReversal.resize ((size_t) m / 4);
        for (int u = 0; u < m / 4; ++u)
            quarterReversal[(size_t) u] = bitReversal[(size_t) u] >> 3;

        // A stage that joins blocks of h points into blocks of 2h uses e^(-2 pi i j / 2h), j < h.
        for (int h = 4; h < m; h <<= 1)
            for (int j = 0; j < h; ++j)
            {
                const double angle = (double) j * -twoPi / (double) (2 * h);
                stageCos.push_back ((float) std::cos (angle));
                stageSin.push_back ((float) std::sin (angle));
            }
    }
}

void Fft::transform (float* re, float* im) const noexcept
{
    const int n = size;

    for (int i = 0; i < n; ++i)
    {
        const int j = bitReversal[(size_t) i];
        if (i < j)
        {
            std::swap (re[i], re[j]);
            std::swap (im[i], im[j]);
        }
    }

    for (int len = 2; len <= n; len <<= 1)
    {
        const int half = len / 2;
        const int step = n / len;

        for (int s = 0; s < n; s += len)
        {
            for (int j = 0; j < half; ++j)
            {
                const float wr = cosTable[(size_t) (j * step)];
                const float wi = sinTable[(size_t) (j * step)];
                const int a = s + j;
                const int b = a + half;
                const float tr = wr * re[b] - wi * im[b];
                const float ti = wr * im[b] + wi * re[b];
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] = re[a] + tr;
                im[a] = im[a] + ti;
            }
        }
    }
}

void Fft::powerSpectrum (const float* input, float* power) noexcept
{
    if (size >= minimumHalfTransformSize)
        powerSpectrumByHalfTransform (input, power);
    else
        powerSpectrumByFullTransform (input, power);
}

void Fft::powerSpectrumByFullTransform (const float* input, float* power) noexcept
{
    const int n = size;

    for (int k = 0; k < n; ++k)
    {
        real[(size_t) k] = window[(size_t) k] * input[k];
        imag[(size_t) k] = 0.0f;
    }

    transform (real.data(), imag.data());

    // 16 / N^2 undoes the Hann window's coherent gain of one half (squared) and the N/2 of a real sine.
    const float scale = 16.0f / ((float) n * (float) n);
    for (int k = 0; k < n / 2; ++k)
        power[k] = scale * (imag[(size_t) k] * imag[(size_t) k] + real[(size_t) k] * real[(size_t) k]);
}

void Fft::powerSpectrumByHalfTransform (const float* input, float* power) noexcept
{
    const int m = size / 2;
    const HalfSpectrumTables tables { m,
                                      splitWindow.data(),
                                      splitWindow.data() + m,
                                      quarterReversal.data(),
                                      stageCos.data(),
                                      stageSin.data(),
                                      cosTable.data(),
                                      sinTable.data(),
                                      16.0f / ((float) size * (float) size) };
    halfSpectrumHere (input, tables, real.data(), imag.data(), power);
}

} // namespace bm
