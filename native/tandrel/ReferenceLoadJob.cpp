#include "tandrel/ReferenceLoadJob.h"

#include <juce_events/juce_events.h>

namespace btp
{

ReferenceLoadJob::ReferenceLoadJob (juce::File fileToLoad, const std::atomic<double>& rate, ReaderOpener opener,
                                    HandBack whenDone)
    : file (std::move (fileToLoad)),
      hostRate (&rate),
      openReader (std::move (opener)),
      handBack (std::move (whenDone))
{
}

void ReferenceLoadJob::operator() (const std::atomic<bool>& stopRequested)
{
    auto decoded = decodeReference (file, hostRate->load(), openReader, stopRequested);

    if (stopRequested.load (std::memory_order_acquire))
        return;

    juce::MessageManager::callAsync ([whenDone = std::move (handBack), decoded = std::move (decoded)]
                                     { whenDone (decoded.buffer, decoded.error); });
}

} // namespace btp
