#pragma once

#include "tandrel/ReferenceBuffer.h"

#include <atomic>
#include <memory>
#include <vector>

namespace bt
{

/**
    Hands the current reference buffer from the message thread to the audio thread without locks, and
    makes sure a buffer is never freed on the audio thread.

    The message thread owns every buffer it was given (shared owners) and publishes a plain pointer. The
    audio thread announces the pointer it is about to use in a hazard slot, checks that it is still the
    published one, and may keep it across blocks until it follows a newer one or lets go. When it
    follows a newer one, the buffer it held moves to a second slot, so that a block can fade from the
    old buffer to the new one, until the audio thread drops it. A replaced buffer stays owned here until
    neither slot names it; the message thread then lets it go. Shared-pointer atomics are avoided on
    purpose: the standard library implements them with a pool of mutexes.

    Threads: set(), getCurrent() and releaseRetired() on the message thread only (one thread);
    follow(), dropPrevious() and release() on the audio thread only (or while it does not run).
*/
class ReferenceSlot
{
public:
    ReferenceSlot() = default;
    ReferenceSlot (const ReferenceSlot&) = delete;
    ReferenceSlot& operator= (const ReferenceSlot&) = delete;

    /** Frees every buffer still owned here; the audio thread must no longer run. */
    ~ReferenceSlot() = default;

    /** Message thread. Makes `reference` the current buffer (null: none) and lets the replaced one go as
        soon as no block can hold it. May allocate and free, never on behalf of the audio thread. */
    void set (std::shared_ptr<ReferenceBuffer> reference);

    /** Message thread. The current buffer (null when none), shared. */
    const std::shared_ptr<ReferenceBuffer>& getCurrent() const noexcept { return current; }

    /** Message thread. Lets go of replaced buffers that the audio thread no longer holds. Frees. */
    void releaseRetired() noexcept;

    /** Message thread. Number of replaced buffers still waiting for the audio thread to let go. */
    std::size_t numRetired() const noexcept { return retired.size(); }

    /** Audio thread. The published buffer (null when none), which stays valid until a later follow()
        moves on from it or release(). When it differs from the one held so far, that one stays valid
        too, until dropPrevious(). Lock-free: retries only while the message thread is replacing the
        buffer. */
    const ReferenceBuffer* follow() noexcept;

    /** Audio thread. The buffer held before the latest change of follow() may go. Wait-free. */
    void dropPrevious() noexcept { previous.store (nullptr, std::memory_order_seq_cst); }

    /** Audio thread. Holds nothing any more: every buffer may go. Wait-free. */
    void release() noexcept
    {
        previous.store (nullptr, std::memory_order_seq_cst);
        inUse.store (nullptr, std::memory_order_seq_cst);
    }

private:
    // Sequentially consistent where marked: the audio thread's announce-then-check and the message
    // thread's replace-then-check must not both miss each other.
    std::atomic<const ReferenceBuffer*> published { nullptr };  // written by the message thread
    std::atomic<const ReferenceBuffer*> inUse { nullptr };      // written by the audio thread
    std::atomic<const ReferenceBuffer*> previous { nullptr };   // written by the audio thread

    std::shared_ptr<ReferenceBuffer> current;                   // message thread
    std::vector<std::shared_ptr<ReferenceBuffer>> retired;      // message thread

    static_assert (std::atomic<const ReferenceBuffer*>::is_always_lock_free);
};

} // namespace bt
