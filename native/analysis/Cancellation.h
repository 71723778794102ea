#pragma once

#include <atomic>
#include <cstdint>

namespace sor
{

/**
    A flag that another thread sets to ask a running analysis to stop early (for example when the
    application quits). A null pointer means "never cancelled".

    The analysis polls it between its stages and, inside every loop over samples, once per
    cancelPollSamples samples per channel, so a cancelled call returns within a small fraction of a
    second whatever the file's length. Reading it never blocks.
*/
using CancelFlag = std::atomic<bool>;

/** Samples per channel between two polls of a CancelFlag inside long loops (about 1.4 s of 48 kHz
    audio, a few milliseconds of work). */
inline constexpr std::uint64_t cancelPollSamples = std::uint64_t { 1 } << 16;

/** True when `flag` is set; false for a null flag. Any thread, wait-free. */
inline bool isCancelled (const CancelFlag* flag) noexcept
{
    return flag != nullptr && flag->load (std::memory_order_relaxed);
}

/** Called by every long loop of an analysis where it polls its flag inside a stage (once per
    cancelPollSamples samples per channel), just before it polls: counts the block process-wide and
    calls the block observer, if a test set one. Any thread; wait-free when no observer is set. */
void noteBlockReached() noexcept;

/** How many of those blocks the analyses of this process have reached. Any thread; for tests and
    diagnostics (work done after a cancel is counted in them). */
std::uint64_t getBlocksReached() noexcept;

/** A hold point for tests: called on the analysing thread at every block with the count so far (this
    block included), before the loop polls its flag; it may keep the thread there. */
using BlockObserver = void (*) (std::uint64_t blocksReached);

/** Sets the block observer (nullptr, the default, for none). Any thread; for tests only. */
void setBlockObserver (BlockObserver observer) noexcept;

} // namespace sor
