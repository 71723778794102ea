#include "tandrel/ReferenceLoadJob.h"

#include <juce_events/juce_events.h>

namespace btp
{

ReferenceLoadJob::ReferenceLoadJob (juce::File fileToLoad, const std::atomic<double>& rate, ReaderOpener opener,
                                    HandBack whenDone)
    : ThreadPoolJob ("Reference load"),
      file (std::move (fileToLoad)),
      hostRate (rate),
      openReader (std::move (opener)),
      handBack (std::move (whenDone))
{
    addListener (this);
}

ReferenceLoadJob::~ReferenceLoadJob()
{
    removeListener (this);
}

juce::ThreadPoolJob::JobStatus ReferenceLoadJob::runJob()
{
    auto decoded = decodeReference (file, hostRate.load(), openReader, stopRequested);

    if (stopRequested.load (std::memory_order_relaxed) || shouldExit())
        return jobHasFinished;

    juce::MessageManager::callAsync ([handBack = std::move (handBack), decoded = std::move (decoded)]
                                     { handBack (decoded.buffer, decoded.error); });
    return jobHasFinished;
}

} // namespace btp
