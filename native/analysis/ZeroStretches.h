#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sor
{

/**
    Which stretches of each channel hold nothing but zeros, as the signal scan found them, so that later
    passes skip them without reading them. Stretch k of a channel is samples k * length up to
    (k + 1) * length (or the end). Built by one thread, then read by any.
*/
class ZeroStretches
{
public:
    /** Samples per stretch: exactly one frame of the analysis's spectrum. */
    static constexpr std::uint64_t length = 4096;

    ZeroStretches() = default;

    /** Nothing known to be zero yet. Allocates a byte per stretch and channel. */
    ZeroStretches (std::size_t numChannels, std::uint64_t numSamples);

    void markZero (std::size_t channel, std::uint64_t stretch) noexcept;

    /** True when samples [start, start + count) of `channel` lie in one stretch known to be all zero;
        false when unknown (never for an empty map). */
    bool isKnownZero (std::size_t channel, std::uint64_t start, std::uint64_t count) const noexcept;

private:
    std::size_t numChannels = 0;
    std::uint64_t numStretches = 0;
    std::vector<unsigned char> zero;   // [channel * numStretches + stretch]
};

} // namespace sor
