#pragma once

// The K-weighting loops that every whole-signal measure runs: one channel, or two channels side by side
// in the two lanes of one vector register.

#include "measure/KWeighting.h"

#include <cstddef>

namespace bm
{

/** The coefficients and one channel's memory of the K-weighting (shelf, then high-pass). */
struct KWeightingChannel
{
    BiquadState shelf;
    BiquadState highPass;
};

/**
    K-weights `count` samples of one channel and calls `visit(i, y * y)` for each sample i in order, y
    being the high-pass output. The arithmetic is biquadStep's, so the figures are those of a plain loop.
    Real-time safe; does not allocate.
*/
template <typename Visit>
inline void kWeighChannel (const BiquadCoefficients& shelf, const BiquadCoefficients& highPass, KWeightingChannel& channel,
                           const float* x, std::size_t count, Visit&& visit) noexcept
{
    BiquadState s = channel.shelf, h = channel.highPass;
    for (std::size_t i = 0; i < count; ++i)
    {
        const double y = biquadStep (highPass, h, biquadStep (shelf, s, (double) x[i]));
        visit (i, y * y);
    }
    channel.shelf = s;
    channel.highPass = h;
}

/**
    K-weights `count` samples of two channels together and calls `visit(i, y0 * y0 + y1 * y1)` for each
    sample i in order. The two recursions run in the two lanes of one vector, each lane performing
    exactly biquadStep's operations in biquadStep's order, so the energies are bit for bit those of two
    plain loops (and of any vector width: nothing is summed across lanes but the final y0^2 + y1^2).
    Half the instructions of two scalar recursions. Real-time safe; does not allocate.
*/
template <typename Visit>
inline void kWeighPair (const BiquadCoefficients& shelf, const BiquadCoefficients& highPass, KWeightingChannel& first,
                        KWeightingChannel& second, const float* x0, const float* x1, std::size_t count,
                        Visit&& visit) noexcept
{
#if defined(__GNUC__)
    using Pair = double __attribute__ ((vector_size (16)));

    const Pair sb0 { shelf.b0, shelf.b0 }, sb1 { shelf.b1, shelf.b1 }, sb2 { shelf.b2, shelf.b2 };
    const Pair sa1 { shelf.a1, shelf.a1 }, sa2 { shelf.a2, shelf.a2 };
    const Pair hb0 { highPass.b0, highPass.b0 }, hb1 { highPass.b1, highPass.b1 }, hb2 { highPass.b2, highPass.b2 };
    const Pair ha1 { highPass.a1, highPass.a1 }, ha2 { highPass.a2, highPass.a2 };

    Pair sx1 { first.shelf.x1, second.shelf.x1 }, sx2 { first.shelf.x2, second.shelf.x2 };
    Pair sy1 { first.shelf.y1, second.shelf.y1 }, sy2 { first.shelf.y2, second.shelf.y2 };
    Pair hx1 { first.highPass.x1, second.highPass.x1 }, hx2 { first.highPass.x2, second.highPass.x2 };
    Pair hy1 { first.highPass.y1, second.highPass.y1 }, hy2 { first.highPass.y2, second.highPass.y2 };

    for (std::size_t i = 0; i < count; ++i)
    {
        const Pair x { (double) x0[i], (double) x1[i] };
        const Pair s = sb0 * x + sb1 * sx1 + sb2 * sx2 - sa1 * sy1 - sa2 * sy2;
        sx2 = sx1;
        sx1 = x;
        sy2 = sy1;
        sy1 = s;
        const Pair y = hb0 * s + hb1 * hx1 + hb2 * hx2 - ha1 * hy1 - ha2 * hy2;
        hx2 = hx1;
        hx1 = s;
        hy2 = hy1;
        hy1 = y;
        const Pair squared = y * y;
        visit (i, squared[0] + squared[1]);
    }

    first.shelf = { sx1[0], sx2[0], sy1[0], sy2[0] };
    second.shelf = { sx1[1], sx2[1], sy1[1], sy2[1] };
    first.highPass = { hx1[0], hx2[0], hy1[0], hy2[0] };
    second.highPass = { hx1[1], hx2[1], hy1[1], hy2[1] };
#else
    BiquadState s0 = first.shelf, h0 = first.highPass, s1 = second.shelf, h1 = second.highPass;
    for (std::size_t i = 0; i < count; ++i)
    {
        const double y0 = biquadStep (highPass, h0, biquadStep (shelf, s0, (double) x0[i]));
        const double y1 = biquadStep (highPass, h1, biquadStep (shelf, s1, (double) x1[i]));
        visit (i, y0 * y0 + y1 * y1);
    }
    first = { s0, h0 };
    second = { s1, h1 };
#endif
}

} // namespace bm
