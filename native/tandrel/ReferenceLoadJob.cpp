/*
 * Runs one reference load on the pool thread. It stamps and digests the file, then either keeps
 * the cached buffer, when size and digest match and the file held still, or decodes the file. The
 * outcome is posted to the message thread only if the stop flag was not raised meanwhile.
 */
#include "tandrel/ReferenceLoadJob.h"

#include <juce_events/juce_events.h>

namespace btp
{

ReferenceLoadJob::ReferenceLoadJob (juce::File fileToLoad, const std::atomic<double>& rate, ReaderOpener opener,
                                    std::optional<CachedReference> cachedReference, HandBack whenDone)
    : file (std::move (fileToLoad)),
      hostRate (&rate),
      openReader (std::move (opener)),
      cached (std::move (cachedReference)),
      handBack (std::move (whenDone))
{
}

void ReferenceLoadJob::operator() (const std::atomic<bool>& stopRequested)
{
    auto outcome = load (stopRequested);

    // Nothing is posted once the stop flag is up, even if the load finished, so a stopping
    // processor never receives the hand-back.
    if (! outcome || stopRequested.load (std::memory_order_acquire))
        return;

    // handBack is moved into the posted lambda. This is its only use, since the job runs once.
    juce::MessageManager::callAsync ([whenDone = std::move (handBack), outcome = std::move (*outcome)]() mutable
                                     { whenDone (std::move (outcome)); });
}

std::optional<LoadOutcome> ReferenceLoadJob::load (const std::atomic<bool>& stopRequested)
{
    const auto stopped = [&stopRequested] { return stopRequested.load (std::memory_order_acquire); };

    // The digest describes the bytes decoded only if the file holds still from before the digest until
    // after the decode.
    LoadOutcome outcome;
    outcome.identity.stamp = ReferenceFileStamp::of (file);
    std::optional<ReferenceFileDigest> digest;
    // With no stamp (not a regular file, or not examinable) there is no digest, so the decode
    // below reports the failure.
    if (outcome.identity.stamp)
        digest = digestFile (file, stopRequested);
    if (stopped())
        return std::nullopt;

    // Reuse needs the cached digest and size, and a second stamp equal to the first, showing the
    // file did not change while it was digested. The stamp has a value here because digest is only
    // set when it does.
    if (cached && cached->buffer != nullptr && digest && cached->identity.digest == digest
        && cached->identity.stamp && cached->identity.stamp->sizeBytes == outcome.identity.stamp->sizeBytes
        && ReferenceFileStamp::of (file) == outcome.identity.stamp)
    {
        outcome.buffer = cached->buffer;
        outcome.identity.digest = digest;
        outcome.reused = true;
        return outcome;
    }
    cached.reset();   // so that the cache's letting go of it frees it during the decode, not after

    auto decoded = decodeReference (file, hostRate->load(), openReader, stopRequested);
    if (stopped())
        return std::nullopt;

    outcome.buffer = std::move (decoded.buffer);
    outcome.error = decoded.error;
    // The digest is kept only if the stamp after the decode equals the one before. Otherwise the
    // identity holds a stamp without a digest, and a later load decodes again.
    if (outcome.buffer != nullptr && ReferenceFileStamp::of (file) == outcome.identity.stamp)
        outcome.identity.digest = digest;
    return outcome;
}

} // namespace btp
