#pragma once

#include "tandrel/ReferenceDecoder.h"
#include "tandrel/ReferenceFileIdentity.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <optional>

namespace btp
{

/** A cached reference whose file is to be checked: kept when the file's bytes are those it was decoded
    from. */
struct CachedReference
{
    std::shared_ptr<bt::ReferenceBuffer> buffer;
    ReferenceFileIdentity identity;
};

/** What a load ends with. */
struct LoadOutcome
{
    std::shared_ptr<bt::ReferenceBuffer> buffer;   ///< decoded, or the cached one kept; null on failure
    juce::String error;                            ///< on failure, a sentence of referenceErrors
    ReferenceFileIdentity identity;                ///< of the file `buffer` holds
    bool reused = false;                           ///< `buffer` is the cached one: the file is unchanged
};

/**
    One reference load on the processor's worker pool: takes the file's stamp and the digest of its
    bytes, keeps a cached reference whose file turns out unchanged, else decodes, resamples and analyses
    the file at the host rate read when it starts; then posts the outcome to the message thread.

    The pool's stop flag, raised by the processor's destructor, reaches the digest and the decode within
    one read of the file or one stretch of the analysis; the job then returns without posting anything,
    and the destructor, which waits for it with no time limit, goes on.

    Constructed on the message thread; run (once) and destroyed on the pool's thread, or destroyed
    unrun on the thread that stops the pool.
*/
class ReferenceLoadJob final
{
public:
    /** Runs on the message thread (through MessageManager::callAsync); it must hold what it needs and
        check that its receiver still exists. */
    using HandBack = std::function<void (LoadOutcome)>;

    /** `hostRate` must outlive the job (the processor's destructor waits for it); it is read once, when
        the decode starts. `cached`: the reference cached under the file's path, to keep if the file
        is unchanged. */
    ReferenceLoadJob (juce::File file, const std::atomic<double>& hostRate, ReaderOpener openReader,
                      std::optional<CachedReference> cached, HandBack handBack);

    /** Pool thread. `stopRequested` is the pool's stop flag. */
    void operator() (const std::atomic<bool>& stopRequested);

private:
    /** Pool thread. The outcome, or nothing when stopped. */
    std::optional<LoadOutcome> load (const std::atomic<bool>& stopRequested);

    juce::File file;
    const std::atomic<double>* hostRate;
    ReaderOpener openReader;
    std::optional<CachedReference> cached;
    HandBack handBack;
};

} // namespace btp
