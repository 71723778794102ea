#pragma once

#include "tandrel/ReferenceDecoder.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

namespace btp
{

/**
    One reference load on the processor's pool: decodes, resamples and analyses the file at the host
    rate read when it starts, then posts the result to the message thread.

    The pool's request to stop (ThreadPool::removeAllJobs with interruption, as the processor's
    destructor makes it) reaches the decode within one read of the file or one stretch of the analysis,
    so the job ends within tens of milliseconds and nothing is posted.

    Constructed on the message thread; run on the pool thread, which deletes it.
*/
class ReferenceLoadJob final : public juce::ThreadPoolJob, private juce::Thread::Listener
{
public:
    /** What the message thread gets: the file's full path, the buffer or an error text. Runs on the
        message thread (through MessageManager::callAsync); it must hold what it needs and check that
        its receiver still exists. */
    using HandBack = std::function<void (std::shared_ptr<bt::ReferenceBuffer>, juce::String error)>;

    /** `hostRate` must outlive the job (the processor's destructor waits for it); it is read once, when
        the decode starts. */
    ReferenceLoadJob (juce::File file, const std::atomic<double>& hostRate, ReaderOpener openReader, HandBack handBack);
    ~ReferenceLoadJob() override;

    JobStatus runJob() override;

private:
    void exitSignalSent() override { stopRequested.store (true, std::memory_order_relaxed); }

    const juce::File file;
    const std::atomic<double>& hostRate;
    const ReaderOpener openReader;
    HandBack handBack;
    std::atomic<bool> stopRequested { false };
};

} // namespace btp
