#pragma once

#include "tandrel/HostTransport.h"
#include "tandrel/MonitorGains.h"
#include "tandrel/ReferenceBuffer.h"
#include "tandrel/ReferenceSlot.h"
#include "tandrel/SpectrumAnalyser.h"

#include "measure/GatedLoudnessIntegrator.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace bt
{

/**
    The A/B monitor: the host input (A) in place, the loaded reference (B) read at the host's timeline
    position, switched with an 8 ms linear crossfade, B trimmed, both optionally brought down to the
    quieter one's loudness (level match, attenuation only), out in stereo, mono or dimmed by 12 dB.
    Along the way it feeds the live analysers of A and B and measures the loudness of A while the host
    plays.

    Whatever moves B while it plays (a seek, another reference, none, a mute, a jump of the host's time by
    more than 1.5 samples) fades from what B was playing to what it plays now over 8 ms, as the A/B switch
    does; a further change waits for that fade to end, B going on where it was meanwhile. After a
    prepare, and from a stopped host, B starts at once.

    Level match compares B with the loudness of A last measured. A new measurement of A (after a jump
    back of more than a second while playing, the user's reset, a prepare) has no value for its first
    400 ms; the match holds meanwhile. A prepare for another rate or another bus (one channel against
    two) forgets it. After any prepare the gains start at their targets rather than gliding there.

    Threads: prepare() while process() does not run; process() on the audio thread; getGains(),
    getReferencePosition(), getReference(), seek(), setReferenceStart(), setReference(), computeFrame()
    and releaseRetiredReferences() on the message thread; the control atomics, setSmoothing(),
    muteReference() and unmuteReference() on any thread. process() never locks, allocates or frees,
    and its work per block is bounded however long the measurement or the reference.
*/
class MonitorEngine
{
public:
    /** Rate 48000 Hz, nothing prepared, no reference; allocates the analysers and the loudness store. */
    MonitorEngine();

    MonitorEngine (const MonitorEngine&) = delete;
    MonitorEngine& operator= (const MonitorEngine&) = delete;

    /** Frees the reference buffers it still owns; the audio thread must no longer run. */
    ~MonitorEngine();

    /** Sizes the B buffers for blocks of `maxBlockSize` samples (at least 1), prepares the analysers and
        the loudness of A for `sampleRate` Hz and max(1, min(numChannels, 2)) channels, clears them,
        snaps the crossfade to the current source and the gains to unity. A rate that is not positive and
        finite counts as 48000. Allocates; not concurrent with process(). */
    void prepare (double sampleRate, int maxBlockSize, int numChannels);

    /**
        Audio thread. Rewrites `numChannels` channels of `numSamples` samples in place with the monitored
        output (channels 2 and above come out silent). Blocks longer than the prepared size are worked
        through in pieces of that size, B's position running on across them. Does nothing when
        numChannels < 1, numSamples < 1, or before the first prepare(). Never locks, allocates or frees.
    */
    void process (float* const* channels, int numChannels, int numSamples, const HostTransport& transport) noexcept;

    /** Message thread. The level-match targets in dB that process() aims at (ignoring the glide and the
        output stage), held over a new measurement of A as process() holds them; also lets go of
        replaced references no block holds. */
    MonitorGains getGains() noexcept;

    /** Message thread. Seconds into the reference at the latest block's host time, clamped to
        [0, duration]; -1 without a reference. Also lets go of replaced references no block holds. */
    double getReferencePosition() noexcept;

    /** Message thread. From now on host time T plays reference second T - (host time now) + `seconds`;
        `seconds` not above 0 (or NaN) counts as 0. */
    void seek (double seconds) noexcept;

    /** Message thread. From now on host time T plays reference second T - `hostSeconds`: the reference
        starts at that point of the host's timeline. Wait-free. */
    void setReferenceStart (double hostSeconds) noexcept;

    /** Message thread. The host time at which the reference's first sample plays. Wait-free. */
    double getReferenceStart() const noexcept { return referenceStart.load (std::memory_order_relaxed); }

    /** Message thread. Makes `reference` the one B plays (null: none), first seeking to `seekSeconds`
        when given, so that the two change together. The replaced buffer is let go here, or by a later
        message-thread call when a block still holds it; never on the audio thread. */
    void setReference (std::shared_ptr<ReferenceBuffer> reference, std::optional<double> seekSeconds = std::nullopt);

    /** Any thread. B reads as silence, level match included, from the next block on until as many
        unmuteReference() calls have followed: for a reference that may no longer suit the host's rate
        until the message thread has looked. The reference itself stays set. Wait-free. */
    void muteReference() noexcept { referenceMutes.fetch_add (1, std::memory_order_acq_rel); }

    /** Any thread. Undoes one muteReference(). Wait-free. */
    void unmuteReference() noexcept { referenceMutes.fetch_sub (1, std::memory_order_acq_rel); }

    /** Message thread. The reference B plays, shared (null when none). */
    std::shared_ptr<ReferenceBuffer> getReference() const { return referenceSlot.getCurrent(); }

    /** Message thread. Lets go of replaced references that no block holds any more. */
    void releaseRetiredReferences() noexcept { referenceSlot.releaseRetired(); }

    /**
        Message thread. Builds `analyser`'s frame into `out` unless another build on it holds `flag`;
        then returns false at once and leaves `out` exactly as it was. Use with analyserA / frameBusyA
        and analyserB / frameBusyB. Never allocates.
    */
    bool computeFrame (SpectrumAnalyser& analyser, std::atomic<int>& flag, AnalyserFrame& out) noexcept;

    /** Any thread. Stores the smoothing value (0..1) and both analysers' weight for it. */
    void setSmoothing (double value) noexcept;

    /** Any thread. Integrated loudness of A in LUFS since the last reset, -infinity when not measurable.
        Wait-free; the audio thread's meter publishes it as each 100 ms block completes. */
    double getIntegratedLoudnessA() const noexcept { return meterA.getIntegratedLoudness(); }

    /** Any thread. The loudness of `analysis` as the bus plays it, LUFS: on a one-channel bus B is the
        reference folded to mono (the channels' mean), so its loudness is that of the fold. */
    double heardLoudness (const ReferenceAnalysis& analysis) const noexcept
    {
        return busChannels.load (std::memory_order_relaxed) > 1 ? analysis.lufs : analysis.lufsMono;
    }

    /** Any thread. Whether the host played during the latest block. */
    bool isPlaying() const noexcept { return playing.load (std::memory_order_relaxed); }

    /** Any thread. Host time in seconds of the latest block. */
    double getHostTime() const noexcept { return hostTime.load (std::memory_order_relaxed); }

    // Control inputs: each is one atomic store by whoever changes a parameter, read once per block.
    std::atomic<int> source { 0 };          ///< heard source: 0 = A, 1 = B
    std::atomic<int> mode { 0 };            ///< 0 = stereo, 1 = mono, 2 = dim; anything else is stereo
    std::atomic<bool> levelMatch { false }; ///< level match on
    std::atomic<double> trimDb { 0.0 };     ///< reference gain in dB (-12..+12)
    std::atomic<double> smoothing { 0.5 };  ///< spectrum smoothing 0..1 (see setSmoothing)
    std::atomic<bool> resetRequested { false }; ///< message thread asks for a new loudness measurement of A

    SpectrumAnalyser analyserA;             ///< the host input, before any monitoring gain
    SpectrumAnalyser analyserB;             ///< the reference as read, before trim and level match
    std::atomic<int> frameBusyA { 0 };      ///< frame flag of analyserA
    std::atomic<int> frameBusyB { 0 };      ///< frame flag of analyserB

private:
    struct LevelMatchOffsets
    {
        double matchA = 0.0;
        double matchB = 0.0;
        bool hasTarget = false;
        double target = 0.0;
    };

    /** Where a stream of B starts reading in a block: silence, or the index of its first sample. */
    struct StreamStart
    {
        bool silent = true;
        long long first = 0;
    };

    /** What B plays: a reference (null: none) placed on the host's timeline. */
    struct Stream
    {
        const ReferenceBuffer* reference = nullptr;  // held in the reference slot while used
        double startSeconds = 0.0;                   // host time of the reference's first sample
        std::uint32_t seekGeneration = 0;            // the seek it follows

        StreamStart startFor (const HostTransport& transport, int numSamples) const noexcept;
    };

    static LevelMatchOffsets levelMatchOffsets (bool on, double lufsA, double lufsB) noexcept;
    void resetLoudness() noexcept;
    void followHostJump (const HostTransport& transport) noexcept;
    void followReference (bool nowPlaying) noexcept;
    void fadeFromPrevious (const StreamStart& before, int offset, int numSamples, bool fold) noexcept;
    static void readReference (const ReferenceBuffer* reference, bool silent, long long first, int numSamples, bool fold,
                               float* outLeft, float* outRight) noexcept;
    void mix (float* left, float* right, bool stereoOut, int numSamples, double targetWeightA, double targetGainA,
              double targetGainB, double targetOutputGain, bool mono) noexcept;

    // Written by prepare(), read by the audio thread.
    double sampleRate = 48000.0;
    int blockSize = 0;
    double crossfadeStep = 0.0;
    double gainSmoothing = 0.0;

    ReferenceSlot referenceSlot;            // message thread owns the buffers; the audio thread borrows one per block
    std::atomic<int> referenceMutes { 0 };  // any thread counts, the audio thread reads
    std::atomic<double> referenceStart { 0.0 };           // message thread writes, audio thread reads
    std::atomic<std::uint32_t> seekGeneration { 0 };      // counts the message thread's seeks
    std::atomic<double> hostTime { 0.0 };   // audio thread writes, message thread reads
    std::atomic<bool> playing { false };
    std::atomic<int> busChannels { 2 };     // 1 or 2: the bus as prepare() and the latest block saw it
    // LUFS of A that level match uses: the audio thread and prepare() write it, the message thread reads.
    std::atomic<double> matchedLoudnessA { -std::numeric_limits<double>::infinity() };
    int measuredChannels = 0;               // channels of A measured since the last prepare (0 before any)

    // Audio thread only.
    double weightA = 1.0, weightB = 0.0;
    double gainA = 1.0, gainB = 1.0, outputGain = 1.0;
    std::vector<float> bufferBLeft, bufferBRight;
    std::vector<float> fadeLeft, fadeRight;  // what B played before a change, while it fades out
    Stream current, fading;
    double fadeIn = 1.0;                     // weight of `current` against `fading`; 1 when no fade runs
    bool wasPlaying = false;                 // the previous block played (B was audible)
    bool snapToReference = true;             // the next block takes the reference without a fade
    bool snapGains = true;                   // the next block takes its gains without a glide
    double expectedHostTime = 0.0;           // where the host's time goes on after a block that played
    bool hostJumped = false;                 // B goes on where it was until it fades to the host's new time
    bm::GatedLoudnessIntegrator meterA;     // the audio thread feeds it; anyone reads its published value
    double lastHostTime = -1.0;

    static_assert (std::atomic<int>::is_always_lock_free);
    static_assert (std::atomic<bool>::is_always_lock_free);
    static_assert (std::atomic<double>::is_always_lock_free);
    static_assert (std::atomic<std::uint32_t>::is_always_lock_free);
};

} // namespace bt
