#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace bm
{

/**
    A Fenwick (binary indexed) tree of `size` entries of Value, all starting at Value{}: adding to an
    entry, the sum of a prefix of entries and the search for where a running count is reached each cost
    O(log size), and clear() costs O(1) however many entries there are.

    Why: the loudness histograms are queried after every 100 ms block on the audio thread, so no query
    may walk every bin; and a reset arrives on the audio thread too, where zeroing a megabyte of bins
    would be a spike. Each node carries the clear count it was last written in, and a node from an
    earlier clear reads as Value{}; only when that 32-bit count wraps (after four billion clears) are
    the nodes zeroed for real.

    Value needs a default (zero) value and +=. One thread at a time; allocate() is the only call that
    allocates.
*/
template <typename Value>
class ClearableFenwickTree
{
public:
    /** Allocates `size` entries, all Value{}. Allocates; call before use. */
    void allocate (std::size_t size)
    {
        numEntries = size;
        nodes = std::make_unique<Node[]> (size + 1);
        topStep = 1;
        while (topStep * 2 <= size)
            topStep *= 2;
        generation = 1;
    }

    /** Number of entries. */
    std::size_t size() const noexcept { return numEntries; }

    /** Sets every entry back to Value{}. O(1) (apart from once every 2^32 calls). Never allocates. */
    void clear() noexcept
    {
        if (++generation == 0)
        {
            for (std::size_t i = 0; i <= numEntries; ++i)
                nodes[i] = Node {};
            generation = 1;
        }
    }

    /** Adds `amount` to entry `index` (< size()). O(log size). */
    void add (std::size_t index, const Value& amount) noexcept
    {
        assert (index < numEntries);
        for (std::size_t i = index + 1; i <= numEntries; i += i & (~i + 1))
        {
            Node& node = nodes[i];
            if (node.generation != generation)
            {
                node.value = Value {};
                node.generation = generation;
            }
            node.value += amount;
        }
    }

    /** The sum of entries [0, count) (count <= size()). O(log size). */
    Value prefix (std::size_t count) const noexcept
    {
        assert (count <= numEntries);
        Value sum {};
        for (std::size_t i = count; i > 0; i -= i & (~i + 1))
            sum += valueAt (i);
        return sum;
    }

    /**
        For non-negative entries: the number of leading entries whose sum, projected by `key`, stays
        below `target`: the index of the entry where the running sum first reaches `target` (size() when
        it never does). O(log size).
    */
    template <typename Key, typename Target>
    std::size_t countBelow (Target target, Key&& key) const noexcept
    {
        std::size_t position = 0;
        for (std::size_t step = topStep; step > 0; step /= 2)
        {
            const std::size_t next = position + step;
            if (next <= numEntries)
            {
                const auto here = key (valueAt (next));
                if (here < target)
                {
                    position = next;
                    target -= here;
                }
            }
        }
        return position;
    }

private:
    struct Node
    {
        Value value {};
        std::uint32_t generation = 0;
    };

    Value valueAt (std::size_t i) const noexcept
    {
        return nodes[i].generation == generation ? nodes[i].value : Value {};
    }

    std::unique_ptr<Node[]> nodes;   // 1-based: node i covers the entries (i - lowbit(i), i]
    std::size_t numEntries = 0;
    std::size_t topStep = 0;         // the largest power of two not above numEntries
    std::uint32_t generation = 0;
};

} // namespace bm
