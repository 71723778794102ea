#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace juce
{
// JUCE's own one-message dispatch on Linux (what its modal loops use). Modal loops are off in our
// build and JUCE does not declare it publicly, so test programs pump the queue with it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace bmtest
{

/** How long a test waits for something that must happen: only a hang takes this long. Work that
    takes a second on a quiet machine can take minutes under a sanitizer on a saturated one. */
inline constexpr int hangLimitMs = 600000;

/** Message thread. Dispatches messages until done() is true or timeoutMs passes; returns done(). */
inline bool pumpMessagesUntil (const std::function<bool()>& done, int timeoutMs = hangLimitMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;

        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (2);
    }

    return true;
}

} // namespace bmtest
