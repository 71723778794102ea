#include "analysis/ZeroStretches.h"

namespace sor
{

ZeroStretches::ZeroStretches (std::size_t channels, std::uint64_t numSamples)
    : numChannels (channels),
      numStretches ((numSamples + length - 1) / length),
      zero (channels * (std::size_t) numStretches, 0)
{
}

void ZeroStretches::markZero (std::size_t channel, std::uint64_t stretch) noexcept
{
    zero[channel * (std::size_t) numStretches + (std::size_t) stretch] = 1;
}

bool ZeroStretches::isKnownZero (std::size_t channel, std::uint64_t start, std::uint64_t count) const noexcept
{
    const std::uint64_t stretch = start / length;
    if (channel >= numChannels || stretch >= numStretches || count == 0 || (start + count - 1) / length != stretch)
        return false;
    return zero[channel * (std::size_t) numStretches + (std::size_t) stretch] != 0;
}

} // namespace sor
