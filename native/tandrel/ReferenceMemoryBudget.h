#pragma once

#include "tandrel/ReferenceBuffer.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace btp
{

/**
    The memory all decoded references of the process may take together, shared by every instance of the
    plug-in: each instance's cache keeps its references under it. It counts every reference kept,
    including those an instance plays or asks for, and when the total passes the limit it lets go of
    references nobody plays, least recently used first, whichever instance keeps them. References in use
    are never let go: when they alone pass the limit, nothing else is kept.

    One instance's references nobody plays must not make another's load fail, so a load refused for
    memory lets go of all of them (letGoOfIdle) before it is tried again.

    Threads: every call on the message thread but forgetAll, which an instance's destructor makes on
    whichever thread the host destroys it (in Ardour on Linux never the message thread). The
    bookkeeping is guarded by a mutex of its own; the audio thread never comes here. letGo is called on
    the thread of the call that made room, with the mutex held: once forgetAll has returned, no letGo
    reaches that holder any more, nor is one still running.
*/
class ReferenceMemoryBudget
{
public:
    /** Whoever keeps references under the budget: an instance's cache. */
    class Holder
    {
    public:
        /** The budget let go of the reference kept under `path` (already forgotten by the budget):
            drop it. Called with the budget's mutex held: must not call the budget, nor wait for
            anything that may. */
        virtual void letGo (const juce::String& path) = 0;

    protected:
        ~Holder() = default;
    };

    /** A budget of `limitBytes` for every reference kept under it. */
    explicit ReferenceMemoryBudget (std::uint64_t limitBytes);

    /** The budget every instance of the process shares, of limitForProcess() when first asked for. */
    static ReferenceMemoryBudget& ofProcess();

    /** A quarter of the memory the process may use (usableMemoryBytes: the smaller of the physical
        memory and the control-group limit). Reads a few small files. */
    static std::uint64_t limitForProcess();

    /** Bytes a reference takes as the budget counts it: its samples (one channel for a mono file). */
    static std::uint64_t bytesOf (const bt::ReferenceBuffer& buffer) noexcept;

    /** `holder` keeps a reference of `bytes` under `path` (new, or replacing what it kept there), used
        now; then room is made. */
    void keep (Holder& holder, const juce::String& path, std::uint64_t bytes);

    /** The holder's reference under `path` is used now: the last to be let go. */
    void touch (Holder& holder, const juce::String& path);

    /** The references under these paths are in use by `holder` (played or asked for; empty for none),
        in place of those it named before; then room is made. */
    void setInUse (Holder& holder, const juce::String& current, const juce::String& requested);

    /** `holder` keeps nothing any more (it emptied its cache, or goes away). No letGo; after it returns
        none reaches `holder`. Any thread. */
    void forgetAll (Holder& holder);

    /** Lets go of every reference nobody uses, of every holder. Returns the bytes let go. */
    std::uint64_t letGoOfIdle();

    std::uint64_t getLimitBytes() const;

    /** Bytes of every reference kept, in use or not. */
    std::uint64_t getKeptBytes() const;

private:
    struct Entry
    {
        Holder* holder;
        juce::String path;
        std::uint64_t bytes;
        std::uint64_t lastUse;
    };

    struct Use
    {
        Holder* holder;
        juce::String current, requested;
    };

    struct Victim
    {
        Holder* holder;
        juce::String path;
    };

    bool isInUse (const Entry& entry) const;   // with the mutex held
    std::uint64_t getKeptBytesLocked() const;  // with the mutex held

    /** With the mutex held: takes out the least recently used references nobody uses until the total
        fits the limit (all of them when `all`), and returns them. */
    std::vector<Victim> takeVictims (bool all);

    static void letGo (const std::vector<Victim>& victims);

    const std::uint64_t limitBytes;
    mutable std::mutex mutex;
    std::vector<Entry> entries;   // guarded by mutex
    std::vector<Use> uses;        // guarded by mutex; one per holder that named any
    std::uint64_t clock = 0;      // guarded by mutex; counts uses, larger is later

    JUCE_DECLARE_NON_COPYABLE (ReferenceMemoryBudget)
};

} // namespace btp
