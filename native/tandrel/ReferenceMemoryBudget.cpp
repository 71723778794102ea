/*
 * Keeps entries of holder, path, bytes and a last-use tick, plus, for each holder, the paths it
 * plays or has asked for, all under one mutex. keep and setInUse record their change and then
 * evict the least recently used entries that are not in use until the total fits the limit.
 * letGoOfIdle evicts every entry not in use. Evicted entries leave the list before their holders
 * are told through letGo, which still happens under the mutex.
 */
#include "tandrel/ReferenceMemoryBudget.h"

#include "tandrel/AvailableMemory.h"

#include <algorithm>

namespace btp
{

ReferenceMemoryBudget::ReferenceMemoryBudget (std::uint64_t limit) : limitBytes (limit)
{
}

// A function-local static: it is built on the first call, its initialisation is thread-safe, and
// its limit is fixed at that moment.
ReferenceMemoryBudget& ReferenceMemoryBudget::ofProcess()
{
    // Every reference tried would otherwise stay resident (1.4 GB per hour of stereo at 48 kHz), in
    // every instance.
    static ReferenceMemoryBudget budget (limitForProcess());
    return budget;
}

std::uint64_t ReferenceMemoryBudget::limitForProcess()
{
    // For example, 16 GB of usable memory gives a 4 GB limit.
    return usableMemoryBytes() / 4;
}

std::uint64_t ReferenceMemoryBudget::bytesOf (const bt::ReferenceBuffer& buffer) noexcept
{
    // Four bytes per float over both channels. An hour of stereo at 48 kHz is 2 × 172,800,000 × 4
    // ≈ 1.38 GB.
    return (std::uint64_t) (buffer.left.size() + buffer.right.size()) * sizeof (float);
}

void ReferenceMemoryBudget::keep (Holder& holder, const juce::String& path, std::uint64_t bytes)
{
    const std::scoped_lock lock (mutex);
    // A holder and path pair appears at most once. Keeping it again updates its size and makes it
    // the newest.
    const auto found = std::find_if (entries.begin(), entries.end(),
                                     [&] (const Entry& e) { return e.holder == &holder && e.path == path; });
    if (found != entries.end())
    {
        found->bytes = bytes;
        found->lastUse = ++clock;
    }
    else
    {
        entries.push_back ({ &holder, path, bytes, ++clock });
    }
    letGo (takeVictims (false));
}

void ReferenceMemoryBudget::touch (Holder& holder, const juce::String& path)
{
    const std::scoped_lock lock (mutex);
    for (auto& entry : entries)
        if (entry.holder == &holder && entry.path == path)
            entry.lastUse = ++clock;
}

void ReferenceMemoryBudget::setInUse (Holder& holder, const juce::String& current, const juce::String& requested)
{
    const std::scoped_lock lock (mutex);
    // There is one Use per holder, and the new pair replaces both paths it named before.
    const auto found = std::find_if (uses.begin(), uses.end(), [&] (const Use& u) { return u.holder == &holder; });
    if (found != uses.end())
    {
        found->current = current;
        found->requested = requested;
    }
    else
    {
        uses.push_back ({ &holder, current, requested });
    }
    letGo (takeVictims (false));
}

void ReferenceMemoryBudget::forgetAll (Holder& holder)
{
    const std::scoped_lock lock (mutex);
    // No letGo is called here. Taking the mutex waits out any letGo still running for this holder
    // on another thread.
    std::erase_if (entries, [&] (const Entry& e) { return e.holder == &holder; });
    std::erase_if (uses, [&] (const Use& u) { return u.holder == &holder; });
}

std::uint64_t ReferenceMemoryBudget::letGoOfIdle()
{
    const std::scoped_lock lock (mutex);
    const auto before = getKeptBytesLocked();
    letGo (takeVictims (true));
    // takeVictims only removes entries, so the difference is the number of bytes let go and never
    // negative.
    return before - getKeptBytesLocked();
}

std::uint64_t ReferenceMemoryBudget::getLimitBytes() const
{
    return limitBytes;
}

std::uint64_t ReferenceMemoryBudget::getKeptBytes() const
{
    const std::scoped_lock lock (mutex);
    return getKeptBytesLocked();
}

std::uint64_t ReferenceMemoryBudget::getKeptBytesLocked() const
{
    std::uint64_t total = 0;
    for (const auto& entry : entries)
        total += entry.bytes;
    return total;
}

bool ReferenceMemoryBudget::isInUse (const Entry& entry) const
{
    return std::any_of (uses.begin(), uses.end(), [&entry] (const Use& u)
    {
        // Only the entry's own holder naming its path protects it. Another holder using the same
        // path does not.
        return u.holder == entry.holder && (u.current == entry.path || u.requested == entry.path);
    });
}

std::vector<ReferenceMemoryBudget::Victim> ReferenceMemoryBudget::takeVictims (bool all)
{
    std::vector<Victim> victims;
    auto total = getKeptBytesLocked();
    // Each pass evicts the unused entry with the smallest tick and stops when no unused entry is
    // left, even if the total still exceeds the limit. For example, with a 4 GB limit, A at 1.4 GB
    // in use, B at 1.4 GB with tick 3 and C at 2 GB in use, the total is 4.8 GB. B goes, leaving
    // 3.4 GB, and the loop ends.
    while (all || total > limitBytes)
    {
        auto oldest = entries.end();
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (! isInUse (*it) && (oldest == entries.end() || it->lastUse < oldest->lastUse))
                oldest = it;

        if (oldest == entries.end())
            break;

        // The size is read before the erase, which invalidates the iterator.
        total -= oldest->bytes;
        victims.push_back ({ oldest->holder, oldest->path });
        entries.erase (oldest);
    }
    return victims;
}

void ReferenceMemoryBudget::letGo (const std::vector<Victim>& victims)
{
    // With the mutex held: a holder that another thread destroys leaves through forgetAll, which
    // waits for this, so no victim's holder is gone while it is told.
    for (const auto& victim : victims)
        victim.holder->letGo (victim.path);
}

} // namespace btp
