#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace bm
{

/**
    Fixed list of up to 36000 block powers (one hour of 100 ms hops) that one thread appends to while
    others read, without locks.

    Writer side (audio thread): clear() and append(); wait-free, never allocate.
    Reader side (any thread): size() and read(); wait-free apart from read()'s bounded retry.
    allocate() runs before the writer starts (prepare) and is the only call that allocates.

    An entry is written before the count is released over it, and readers acquire the count and read
    only below it, so a reader never sees an unwritten entry. A clear() bumps a generation number; read()
    compares it before and after, so a reader that overlapped a clear computes again instead of mixing
    entries of two measurements.
*/
class BlockPowerStore
{
public:
    /** The fixed capacity, in entries. */
    static constexpr std::size_t capacity = 36000;

    BlockPowerStore() = default;
    BlockPowerStore (const BlockPowerStore&) = delete;
    BlockPowerStore& operator= (const BlockPowerStore&) = delete;

    /** Allocates the entries once (later calls keep them) and empties the list.
        Allocates on the first call; call before the writer starts. */
    void allocate();

    /** Writer thread: empties the list; capacity is kept. Wait-free. */
    void clear() noexcept;

    /** Writer thread: appends a block power; returns false (and records nothing) when the list is full
        or was never allocated. Wait-free. */
    bool append (double blockPower) noexcept;

    /** Any thread: the number of entries that are written and may be read. */
    std::size_t size() const noexcept { return count.load (std::memory_order_acquire); }

    /**
        Any thread: calls `visit(count, blockAt)` on a consistent view of the list and returns its result.
        `blockAt(i)` gives entry i for i < count. When a clear() overlaps the visit, the visit runs again
        (a few times at most, after which the last result stands). `visit` must not keep `blockAt`.
    */
    template <typename Visit>
    auto read (Visit&& visit) const noexcept;

private:
    static constexpr int readAttempts = 8;

    // Written once by allocate(); the atomic publishes the pointer to readers on other threads.
    std::atomic<std::atomic<double>*> entries { nullptr };
    std::unique_ptr<std::atomic<double>[]> storage;
    std::atomic<std::size_t> count { 0 };          // written by the writer, read by readers
    std::atomic<std::uint64_t> generation { 0 };   // bumped by the writer on clear()

    static_assert (std::atomic<double>::is_always_lock_free);
    static_assert (std::atomic<std::size_t>::is_always_lock_free);
    static_assert (std::atomic<std::uint64_t>::is_always_lock_free);
};

template <typename Visit>
auto BlockPowerStore::read (Visit&& visit) const noexcept
{
    const std::atomic<double>* data = entries.load (std::memory_order_acquire);
    // Acquire on each entry: a reader that takes an entry written after a clear also sees that clear's
    // generation bump in the check below. (Plain loads on the usual hardware.)
    const auto blockAt = [data] (std::size_t i) { return data[i].load (std::memory_order_acquire); };

    for (int attempt = 1;; ++attempt)
    {
        const std::uint64_t before = generation.load (std::memory_order_acquire);
        const std::size_t n = data != nullptr ? count.load (std::memory_order_acquire) : 0;
        auto result = visit (n, blockAt);

        if (generation.load (std::memory_order_acquire) == before || attempt == readAttempts)
            return result;
    }
}

} // namespace bm
