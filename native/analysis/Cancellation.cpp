#include "analysis/Cancellation.h"

namespace sor
{

namespace
{
    std::atomic<std::uint64_t> blocksReached { 0 };
    std::atomic<BlockObserver> blockObserver { nullptr };

    static_assert (std::atomic<std::uint64_t>::is_always_lock_free);
    static_assert (std::atomic<BlockObserver>::is_always_lock_free);
}

void noteBlockReached() noexcept
{
    const auto count = blocksReached.fetch_add (1, std::memory_order_relaxed) + 1;
    if (const auto observer = blockObserver.load (std::memory_order_acquire))
        observer (count);
}

std::uint64_t getBlocksReached() noexcept
{
    return blocksReached.load (std::memory_order_relaxed);
}

void setBlockObserver (BlockObserver observer) noexcept
{
    blockObserver.store (observer, std::memory_order_release);
}

} // namespace sor
