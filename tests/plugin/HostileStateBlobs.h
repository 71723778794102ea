#pragma once

#include "StateBlobBytes.h"

#include "plugin/StateBlobCheck.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bplugtest
{

/** One blob a host might hand over, and what the check must say of it. */
struct StateBlobCase
{
    std::string label;
    Bytes bytes;
    bplug::StateBlobProblem expected;
    std::size_t rootLength = 0;   ///< accepted blobs: how many bytes the root tree takes
};

/** Every hostile or edge-case blob the check is held to: refusals with their reason, and accepted
    blobs that push each limit as far as it goes (the ones JUCE's reader must still read quickly and
    in little memory). */
std::vector<StateBlobCase> stateBlobCases();

/** Seeded random bytes of random lengths up to a few hundred bytes, some starting like a tree. */
std::vector<Bytes> randomBlobs (int count, std::uint32_t seed);

/** Seeded mutations of a valid state: bytes overwritten, inserted or removed, runs duplicated. */
std::vector<Bytes> mutatedBlobs (const Bytes& valid, int count, std::uint32_t seed);

} // namespace bplugtest
