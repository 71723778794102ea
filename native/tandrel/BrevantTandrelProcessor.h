#pragma once

#include "tandrel/MonitorEngine.h"
#include "tandrel/ReferenceDecoder.h"
#include "tandrel/ReferenceInfo.h"
#include "tandrel/ReferenceLoadJob.h"
#include "tandrel/ReferenceMemoryBudget.h"
#include "tandrel/TandrelParameters.h"
#include "workers/WorkerPool.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace btp
{

/** Whether a reference path from outside (a saved state, the page) may be used: absolute, starting at
    the root, with no "." or ".." segment. Anything else JUCE would resolve against the host's working
    folder: a project saved on another system ("C:\Music\a.wav"), a relative name, "~/a.wav". Any
    thread. */
bool isUsableReferencePath (const juce::String& path);

/**
    The audio processor of Brevant Tandrel, the A/B reference comparison: one per plug-in instance.

    Owns the monitor engine, the five parameters, the page settings ("UI"), a one-thread pool that loads
    reference files and the cache of loaded references by full path, each known by its file's identity
    (ReferenceFileIdentity) and kept under the process's one memory budget (ReferenceMemoryBudget). On
    the audio thread it hands each block to the engine with the host's play state and carries out the
    editor's transport requests; on the message thread it serves the editor, saves and restores the
    instance, and takes loaded references back from the pool.

    Threads: the host may construct, destroy, restore, save, prepare and release an instance on threads
    of its own, which need not be JUCE's message thread (Ardour on Linux never calls from it); the
    reference operations, the editor's calls and the loads' hand-backs on the message thread;
    processBlock on the host's audio thread (no lock, no allocation); parameter changes from any
    thread. What a host's thread may touch of the message thread's state is what it saves and restores
    (the reference asked for and the page settings), under a short lock that no decode or wait ever
    holds; what a restore or a prepare off the message thread asks of the references is posted there.
    Everything posted reaches the processor through its lifeline (see Lifeline), so a hand-back either
    runs wholly before the destructor goes on or does nothing. The budget may call letGo (dropping a
    cached reference nobody plays) during another instance's reference operation, on the message
    thread, under the budget's lock, which the destructor takes to leave the budget before the cache
    goes.
*/
class BrevantTandrelProcessor final : public juce::AudioProcessor,
                                      private juce::AudioProcessorValueTreeState::Listener,
                                      private ReferenceMemoryBudget::Holder
{
public:
    /** Called once on the message thread when a load ends (not when the processor went first). */
    using LoadCallback = std::function<void (ReferenceInfo)>;

    /** Where the reference the project asks for stands. */
    enum class ReferenceStatus
    {
        none,     ///< no reference asked for
        loading,  ///< being decoded; B is silent meanwhile
        ready,    ///< current: B plays it
        missing,  ///< its file is not there (or its path cannot be used here); B is silent
        failed    ///< its file could not be loaded (getReferenceProblem says why); B is silent
    };

    /** Any thread. Allocates the engine, the parameters and the pool's thread. The references it
        loads count against the process's budget (ReferenceMemoryBudget::ofProcess). */
    BrevantTandrelProcessor();

    /** As above, with the function that opens reference files on the pool thread (tests slow or count
        it); the plug-in uses openWithProjectFormats. */
    explicit BrevantTandrelProcessor (ReaderOpener openReader);

    /** As above, keeping its references under `budget`, which must outlive it (tests give several
        instances a budget of their own). */
    BrevantTandrelProcessor (ReaderOpener openReader, ReferenceMemoryBudget& budget);

    /** The message thread, or another with the MessageManagerLock held, as JUCE's VST3 wrapper
        destroys it on Linux (the parameter state's timer fires on the message thread). Makes every
        hand-back still to come a no-op (waiting for one that runs now on the message thread, which
        takes no decode), then asks a running load to stop and waits for it, with no time limit (it
        notices within one read of the file or one stretch of the analysis), drops the queued ones,
        and takes its references out of the budget. */
    ~BrevantTandrelProcessor() override;

    const juce::String getName() const override { return "Brevant Tandrel"; }

    /** Any thread, while no block runs. Stores the rate, prepares the engine and re-applies the
        parameters. Then the cache rule: when any cached reference was made for a rate more than 0.5 Hz
        away, the cache is emptied, B falls silent and the current reference is loaded again at the new
        rate. Off the message thread B falls silent at once and the rule is posted to the message
        thread. Allocates. */
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}

    /** Audio thread: the play head's state and time to the engine, a pending transport request to the
        host when it allows it, and the engine's monitoring in place. Never locks or allocates. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using AudioProcessor::processBlock;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    /** Message thread. The Tandrel page's editor (BrevantTandrelEditor.h). */
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    /** Any thread. The tree "BrevantTandrel" ("version" 1) with "PARAMS", "UI" and "REFERENCE"
        {"path", and with a path "start": the host time in seconds at which the reference begins}, in
        JUCE's binary value-tree format. The path is the one the project asks for, loaded or not: after
        a restore off the message thread, the restored one even before the message thread took it up. */
    void getStateInformation (juce::MemoryBlock& destData) override;

    /** Any thread. Restores parameters, page settings and the reference from a block that passes
        the bounded state check and parses as this plug-in's own tree ("BrevantTandrel"); anything
        else, another plug-in's state included, changes nothing. A saved path becomes the
        reference asked for, placed at its saved start (the timeline's start when the state has none):
        current at once when cached, else B falls silent while it is decoded, or stays silent when the
        file is missing (the path is kept and saved again). An empty path leaves the reference alone.
        Off the message thread the reference asked for is taken up there, posted: until then the one
        playing goes on, and a save saves the restored one. */
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Message thread. The host's track name (empty when it gives none). */
    void updateTrackProperties (const TrackProperties& properties) override;

    /** Mono or stereo, the input equal to the output. */
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /**
        Message thread. The user's load: makes `file` the current reference and the one asked for. A
        cached one whose file's stamp is the one it was decoded with becomes current at once, without a
        seek, and `callback` runs before this returns (the check costs one stat of the file). Otherwise
        the pool takes the file's digest: a cached one whose file is unchanged (touched, copied over by
        the same bytes) is kept and made current without a seek; anything else is decoded, cached and
        made current with a seek to 0 (loads finish in the order they were asked for); `callback` runs
        on the message thread either way, unless the processor is gone first. A load that ends at a rate
        more than 0.5 Hz from the host's current one is queued again instead; one refused for memory is
        tried once more after the budget let go of every reference nobody plays. A failure changes
        nothing but the callback's record.
    */
    void loadReference (const juce::File& file, LoadCallback callback);

    /** Message thread. Empty path: clearReference(). Otherwise, for an absolute path, the reference
        asked for, keeping its place on the timeline: a cached path (exactly as given) whose file's stamp
        is unchanged is current at once; another, or one whose file changed, is checked and decoded as by
        loadReference while B is silent (see ReferenceStatus). Anything else is ignored. */
    void assignReference (const juce::String& path);

    /** Message thread. No reference asked for, none current (B falls silent); the cache keeps its
        entries. */
    void clearReference();

    /** Any thread. The full path of the reference the project asks for, loaded or not; empty when
        none. Saved with the state. */
    juce::String getRequestedReferencePath() const;

    /** Any thread. A copy of the page settings: "view" (text) and "compare" (bool) at first; any
        property the page sets. Saved with the state. */
    juce::ValueTree getUiState() const;

    /** Any thread. Sets one page setting. */
    void setUiProperty (const juce::Identifier& key, const juce::var& value);

    /** Message thread. Where the reference asked for stands. */
    ReferenceStatus getReferenceStatus() const noexcept { return referenceStatus; }

    /** Message thread. Why the reference asked for is missing or failed: a sentence for the user. */
    const juce::String& getReferenceProblem() const noexcept { return referenceProblem; }

    /** Message thread. The file name of the latest load still running; empty when none runs. */
    juce::String getDecodingName() const { return loadsInFlight > 0 ? latestLoadName : juce::String(); }

    /** Message thread. Loaded references by full path; entries are never null. The budget lets go of
        those nobody plays when the process's references pass it (they load again when asked for). */
    const std::map<juce::String, std::shared_ptr<bt::ReferenceBuffer>>& getReferenceCache() const noexcept { return referenceCache; }

    /** Message thread. Full path of the reference the engine was last given; empty after clearReference(). */
    const juce::String& getCurrentReferencePath() const noexcept { return currentReferencePath; }

    /** Message thread. Loads queued or running whose callbacks have not run yet. */
    int getNumLoadsInFlight() const noexcept { return loadsInFlight; }

    /** Message thread. Name of the host track the instance sits on; empty when the host gives none. */
    const juce::String& getTrackName() const noexcept { return trackName; }

    /** Any thread. The host rate of the last prepareToPlay (48000 before it). */
    double getCurrentSampleRate() const noexcept { return currentSampleRate.load(); }

    /** The A/B monitor. The editor reads frames, gains and the reference from it, seeks and asks for
        loudness resets (message thread). */
    bt::MonitorEngine engine;

    /** The five parameters (state type "PARAMS"). */
    juce::AudioProcessorValueTreeState parameters;

    /** Whether the host's play head takes transport commands, as the audio thread last saw it. Written
        by the audio thread, read by the editor. */
    std::atomic<bool> canControlTransport { false };

    /** The editor's transport request: 0 none, 1 play, 2 stop. Stored by the editor, taken by the next
        block that has a play head (and dropped when the host refuses transport control). */
    std::atomic<std::int32_t> transportRequest { 0 };

private:
    /**
        How work posted to the message thread reaches the processor. The destructor ends it under its
        lock, first: posted work runs under the same lock, so it runs wholly before the destruction goes
        on, or finds the lifeline ended and does nothing. Its lock is held only while such work runs on
        the message thread (never a decode) and by the destructor.
    */
    class Lifeline
    {
    public:
        explicit Lifeline (BrevantTandrelProcessor& owner) : processor (&owner) {}

        /** Message thread. Runs `work` with the processor unless the lifeline has ended. */
        template <typename Work>
        void run (Work&& work)
        {
            const std::lock_guard<std::mutex> hold (lock);
            if (processor != nullptr)
                work (*processor);
        }

        /** The destructor's, on any thread: from its return on, run() does nothing. */
        void end()
        {
            const std::lock_guard<std::mutex> hold (lock);
            processor = nullptr;
        }

    private:
        std::mutex lock;
        BrevantTandrelProcessor* processor;
    };

    /** Any thread. Posts `work` to the message thread, where it runs with the processor unless that is
        gone by then. Allocates. */
    void post (std::function<void (BrevantTandrelProcessor&)> work);

    /** Message thread. Makes `path` the reference asked for (under the saved state's lock), which also
        drops a restore from another thread that is still on its way. */
    void setRequestedReferencePath (const juce::String& path);

    /** Message thread. Takes up the reference a restore off the message thread asked for, if it is
        still the latest word on it. */
    void takeUpRestoredReference();

    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** Any thread; wait-free. Copies the five parameters into the engine (defaults for non-finite values). */
    void applyParameters() noexcept;

    /** Message thread. The cache rule of prepareToPlay, at the current rate. */
    void applyCacheRule();

    /** Who asked for a load: the user (loadReference), or the processor for the reference asked for. */
    enum class LoadKind { user, requested };

    /** One load on its way through the pool. */
    struct LoadRequest
    {
        juce::File file;
        LoadCallback callback;
        LoadKind kind = LoadKind::user;
        std::optional<CachedReference> cached;   ///< the path's cached reference, kept if its file is unchanged
        bool afterLettingGo = false;             ///< the budget let go of idle references for it already
    };

    /** Message thread. Queues the load on the pool. */
    void queueLoad (LoadRequest request);

    /** Message thread. Takes a finished load back (see loadReference and assignReference). */
    void finishLoad (LoadRequest request, LoadOutcome outcome);

    /** Message thread. The cached reference of `path` when its file is surely the one it was decoded
        from (its stamp unchanged). */
    std::shared_ptr<bt::ReferenceBuffer> findUnchanged (const juce::String& path) const;

    /** Message thread. The cached reference of `path` with its identity, for the pool to check. */
    std::optional<CachedReference> cachedForCheck (const juce::String& path) const;

    /** Message thread. Stores a loaded buffer in the cache with its file's identity, under the budget. */
    void cache (const juce::String& path, std::shared_ptr<bt::ReferenceBuffer> buffer, const ReferenceFileIdentity& identity);

    /** Message thread. Tells the budget which references this instance plays and asks for. */
    void shareUse();

    /** The budget's call (message thread): drops a cached reference nobody plays. */
    void letGo (const juce::String& path) override;

    /** Message thread. Makes `path` the reference asked for, at the engine's current alignment:
        current at once when cached, else decoded while B is silent, or missing. */
    void requestReference (const juce::String& path);

    /** Message thread. Makes the engine follow the reference asked for: current at once when cached,
        else decoded while B is silent, or missing. */
    void followRequest();

    /** Message thread. Makes a cached or decoded buffer the current reference, seeking with it when
        `seekSeconds` is given. */
    void makeCurrent (const juce::String& path, std::shared_ptr<bt::ReferenceBuffer> buffer,
                      std::optional<double> seekSeconds = std::nullopt);

    /** The record of a loaded reference; its loudness is the one the bus hears. */
    ReferenceInfo describe (const juce::String& path, const bt::ReferenceBuffer& buffer) const;

    const std::shared_ptr<Lifeline> lifeline = std::make_shared<Lifeline> (*this);

    std::atomic<float>* rawSource = nullptr;
    std::atomic<float>* rawLevelMatch = nullptr;
    std::atomic<float>* rawTrim = nullptr;
    std::atomic<float>* rawMode = nullptr;
    std::atomic<float>* rawSmoothing = nullptr;

    const ReaderOpener openReader;
    std::atomic<double> currentSampleRate { 48000.0 };   // written by prepareToPlay, read by any thread
    bwork::WorkerPool pool { 1 };   // one thread named "Pool"; stopped first in the destructor

    ReferenceMemoryBudget& memoryBudget;   // outlives the instance; its calls on the message thread but the destructor's

    // Message thread only.
    std::map<juce::String, std::shared_ptr<bt::ReferenceBuffer>> referenceCache;
    std::map<juce::String, ReferenceFileIdentity> cachedIdentities;   // the same keys as referenceCache
    juce::String currentReferencePath;
    ReferenceStatus referenceStatus = ReferenceStatus::none;
    juce::String referenceProblem;
    juce::String trackName;
    juce::String latestLoadName;
    int loadsInFlight = 0;

    // What a save reads and a restore writes from any thread. Under savedStateLock; requestedReferencePath
    // is written only on the message thread, which reads it there without the lock.
    mutable std::mutex savedStateLock;
    juce::String requestedReferencePath;
    juce::ValueTree uiState { "UI" };
    struct RestoredReference
    {
        juce::String path;
        double startSeconds = 0.0;
    };
    std::optional<RestoredReference> restoredReference;   // a restore's, posted to the message thread

    static_assert (std::atomic<double>::is_always_lock_free);
    static_assert (std::atomic<std::int32_t>::is_always_lock_free);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrevantTandrelProcessor)
};

} // namespace btp
