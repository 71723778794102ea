#include "tandrel/ReferenceSlot.h"

#include <algorithm>

namespace bt
{

void ReferenceSlot::set (std::shared_ptr<ReferenceBuffer> reference)
{
    if (reference == current)
        return;

    published.store (reference.get(), std::memory_order_seq_cst);
    if (current != nullptr)
        retired.push_back (std::move (current));
    current = std::move (reference);
    releaseRetired();
}

void ReferenceSlot::releaseRetired() noexcept
{
    if (retired.empty())
        return;

    // A block that announced a buffer before the store in set() is still using it; a block that
    // announces one after it finds the new pointer on its check and never uses the old one. The audio
    // thread moves a held buffer to `previous` before it announces another in `inUse`, so reading
    // `inUse` first cannot miss a buffer on its way between the two.
    const ReferenceBuffer* held = inUse.load (std::memory_order_seq_cst);
    const ReferenceBuffer* before = previous.load (std::memory_order_seq_cst);
    std::erase_if (retired, [held, before] (const std::shared_ptr<ReferenceBuffer>& r)
                   { return r.get() != held && r.get() != before; });
}

const ReferenceBuffer* ReferenceSlot::follow() noexcept
{
    const ReferenceBuffer* held = inUse.load (std::memory_order_relaxed);   // only this thread writes it
    const ReferenceBuffer* candidate = published.load (std::memory_order_seq_cst);
    if (candidate == held)
        return held;

    previous.store (held, std::memory_order_seq_cst);
    for (;;)
    {
        inUse.store (candidate, std::memory_order_seq_cst);
        const ReferenceBuffer* now = published.load (std::memory_order_seq_cst);
        if (now == candidate)
            return candidate;
        candidate = now;
    }
}

} // namespace bt
