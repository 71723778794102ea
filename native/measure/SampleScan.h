#pragma once

// Scans over float samples that several measures share.

#include <algorithm>
#include <cstddef>

namespace bm
{

/** True when every one of `count` samples is zero (either sign); true for none. Stops at the first
    stretch of 64 samples holding anything else, so sound costs almost nothing to tell apart.
    Any thread; does not allocate. */
inline bool isAllZero (const float* samples, std::size_t count) noexcept
{
    constexpr std::size_t stretch = 64;
    for (std::size_t start = 0; start < count; start += stretch)
    {
        const std::size_t end = std::min (count, start + stretch);
        bool nonZero = false;
        for (std::size_t i = start; i < end; ++i)
            nonZero |= samples[i] != 0.0f;
        if (nonZero)
            return false;
    }
    return true;
}

} // namespace bm
