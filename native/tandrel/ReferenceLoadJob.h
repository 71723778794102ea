#pragma once

#include "tandrel/ReferenceDecoder.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

namespace btp
{

/**
    One reference load on the processor's worker pool: decodes, resamples and analyses the file at the
    host rate read when it starts, then posts the result to the message thread.

    The pool's stop flag, raised by the processor's destructor, reaches the decode within one read of
    the file or one stretch of the analysis; the job then returns without posting anything, and the
    destructor, which waits for it with no time limit, goes on.

    Constructed on the message thread; run (once) and destroyed on the pool's thread, or destroyed
    unrun on the thread that stops the pool.
*/
class ReferenceLoadJob final
{
public:
    /** What the message thread gets: the file's full path, the buffer or an error text. Runs on the
        message thread (through MessageManager::callAsync); it must hold what it needs and check that
        its receiver still exists. */
    using HandBack = std::function<void (std::shared_ptr<bt::ReferenceBuffer>, juce::String error)>;

    /** `hostRate` must outlive the job (the processor's destructor waits for it); it is read once, when
        the decode starts. */
    ReferenceLoadJob (juce::File file, const std::atomic<double>& hostRate, ReaderOpener openReader, HandBack handBack);

    /** Pool thread. `stopRequested` is the pool's stop flag. */
    void operator() (const std::atomic<bool>& stopRequested);

private:
    juce::File file;
    const std::atomic<double>* hostRate;
    ReaderOpener openReader;
    HandBack handBack;
};

} // namespace btp
