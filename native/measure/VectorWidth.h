#pragma once

// Internal to the measure library: which version of a vectorised loop the processor can run.
//
// The loops are compiled once per instruction set (GCC's target attribute) and chosen on each call by
// a test of the processor's features, not by GCC's automatic dispatch: its resolvers run while the
// program is still being loaded, before ThreadSanitizer's runtime is set up, and crash under it. The
// test reads a word that the runtime filled in at start-up: no lock, no system call, so the audio
// thread may make it.

namespace bm::detail
{

enum class VectorWidth
{
    basic,    // the instruction set every x86-64 (or other) processor has: 128-bit vectors
    avx2,     // 256-bit vectors
    avx512    // 512-bit vectors
};

inline VectorWidth widestVectors() noexcept
{
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
    if (__builtin_cpu_supports ("avx512f"))
        return VectorWidth::avx512;
    if (__builtin_cpu_supports ("avx2"))
        return VectorWidth::avx2;
#endif
    return VectorWidth::basic;
}

} // namespace bm::detail
