#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>

namespace bm
{

/**
    Sums of blocks of `blockLength` samples that start every `hopLength` samples (complete blocks only),
    formed from running hop sums, so that every block costs the same few additions however long it is.

    A block of B = q * H + r samples (H the hop, q = B / H, r = B mod H) that starts on a hop boundary is
    q whole hops plus the first r samples of the next hop: its sum is the last q whole-hop sums, oldest
    first, plus that hop's running sum r samples in. Only those q sums are kept (q is at most 8), so
    nothing here depends on the block's length in memory either.

    Two ways to feed it: push() takes per-sample energies and adds them one by one in stream order, so
    the figures do not depend on how the stream is cut into calls; or a caller that forms its hop sums
    itself drives addHop(), hasWholeHops() and blockSum() at the hop boundaries and r samples into each
    hop. One thread at a time; never allocates.
*/
class SlidingBlockSums
{
public:
    /** Most whole hops a block may span. */
    static constexpr std::uint64_t maxWholeHops = 8;

    /** Sets the lengths (1 <= hopLength <= blockLength <= maxWholeHops * hopLength, asserted) and empties
        the sums. */
    void configure (std::uint64_t block, std::uint64_t hop) noexcept
    {
        assert (hop >= 1 && block >= hop && block / hop <= maxWholeHops);
        blockLength = block;
        hopLength = hop;
        wholeHops = (std::size_t) (block / hop);
        remainder = block % hop;
        clear();
    }

    /** Forgets every hop; the lengths stay. */
    void clear() noexcept
    {
        hops.fill (0.0);
        oldest = 0;
        hopsDone = 0;
        positionInHop = 0;
        currentHop = 0.0;
    }

    std::uint64_t getBlockLength() const noexcept { return blockLength; }
    std::uint64_t getHopLength() const noexcept { return hopLength; }
    /** r: samples of a block beyond its whole hops. */
    std::uint64_t getRemainder() const noexcept { return remainder; }

    /** Appends the sum of a completed whole hop. */
    void addHop (double hopSum) noexcept
    {
        hops[oldest] = hopSum;
        oldest = (oldest + 1) % wholeHops;
        ++hopsDone;
    }

    /** True once q whole hops were added: the next block completes r samples into the current hop (or,
        when r is 0, it just completed with the last hop added). */
    bool hasWholeHops() const noexcept { return hopsDone >= wholeHops; }

    /** The last q whole-hop sums added, oldest first, plus `partial` (the current hop's running sum r
        samples in; 0 when r is 0, which changes nothing). */
    double blockSum (double partial) const noexcept
    {
        double sum = 0.0;
        for (std::size_t k = 0; k < wholeHops; ++k)
            sum += hops[(oldest + k) % wholeHops];
        return sum + partial;
    }

    /** Feeds the next `count` per-sample energies, added one by one in stream order, and calls
        `onBlock(blockSum)` for every block that completes, oldest first. */
    template <typename OnBlock>
    void push (const double* energies, std::size_t count, OnBlock&& onBlock) noexcept
    {
        for (std::size_t i = 0; i < count;)
        {
            // Add up to the next point where a block can complete: r samples into the hop, or its end.
            const std::uint64_t boundary = remainder > positionInHop ? remainder : hopLength;
            const auto take = (std::size_t) (boundary - positionInHop < count - i ? boundary - positionInHop : count - i);
            double sum = currentHop;
            for (std::size_t k = 0; k < take; ++k)
                sum += energies[i + k];
            currentHop = sum;
            positionInHop += take;
            i += take;

            if (positionInHop == remainder && hasWholeHops())
                onBlock (blockSum (currentHop));

            if (positionInHop == hopLength)
            {
                addHop (currentHop);
                currentHop = 0.0;
                positionInHop = 0;
                if (remainder == 0 && hasWholeHops())
                    onBlock (blockSum (0.0));
            }
        }
    }

private:
    std::uint64_t blockLength = 1;
    std::uint64_t hopLength = 1;
    std::size_t wholeHops = 1;
    std::uint64_t remainder = 0;
    std::array<double, maxWholeHops> hops {};
    std::size_t oldest = 0;          // slot of the oldest kept hop, where the next one goes
    std::uint64_t hopsDone = 0;
    std::uint64_t positionInHop = 0;
    double currentHop = 0.0;         // running sum of the current hop
};

} // namespace bm
