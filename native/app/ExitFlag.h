#pragma once

#include <atomic>
#include <memory>

namespace sorapp
{

/**
    Raised once when the application shuts down. Long work (a decode, per block; an analysis, between
    its stages and per block inside them) polls it and gives up early, so quitting mid-work ends
    within moments instead of waiting for the work to finish. Jobs hold a copy of the shared pointer, never the component.

    Lock-free; any thread.
*/
class ExitFlag
{
public:
    /** Asks every holder to stop. Idempotent. */
    void raise() noexcept                  { raised.store (true, std::memory_order_release); }

    /** True once raise() was called. Cheap enough to call per block. */
    bool isRaised() const noexcept         { return raised.load (std::memory_order_acquire); }

    /** The flag itself, for the decoder and the analysis, which poll a plain atomic. */
    const std::atomic<bool>* get() const noexcept { return &raised; }

private:
    std::atomic<bool> raised { false };
    static_assert (std::atomic<bool>::is_always_lock_free);
};

/** How jobs hold the flag: shared, so it outlives the component that raised it. */
using SharedExitFlag = std::shared_ptr<const ExitFlag>;

} // namespace sorapp
