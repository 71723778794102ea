#pragma once

// Scans over float samples that several measures share.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace bm
{

/** True when every one of `count` samples is zero (either sign); true for none. Stops at the first
    stretch of 64 samples holding anything else, so sound costs almost nothing to tell apart.
    Any thread; does not allocate. */
inline bool isAllZero (const float* samples, std::size_t count) noexcept
{
    // Zero of either sign is all bits but the sign clear: the bits of a stretch are OR-ed together.
    constexpr std::size_t stretch = 64;
    constexpr std::uint32_t allButSign = 0x7fffffffu;
    std::size_t i = 0;
    for (; i + stretch <= count; i += stretch)
    {
#if defined(__SSE2__)
        __m128i bits = _mm_setzero_si128();
        for (std::size_t k = 0; k < stretch; k += 4)
            bits = _mm_or_si128 (bits, _mm_loadu_si128 ((const __m128i*) (samples + i + k)));
        bits = _mm_and_si128 (bits, _mm_set1_epi32 ((int) allButSign));
        if (_mm_movemask_epi8 (_mm_cmpeq_epi32 (bits, _mm_setzero_si128())) != 0xffff)
            return false;
#else
        std::uint32_t bits = 0;
        for (std::size_t k = 0; k < stretch; ++k)
        {
            std::uint32_t b;
            std::memcpy (&b, samples + i + k, sizeof b);
            bits |= b;
        }
        if ((bits & allButSign) != 0)
            return false;
#endif
    }
    for (; i < count; ++i)
        if (samples[i] != 0.0f)
            return false;
    return true;
}

} // namespace bm
