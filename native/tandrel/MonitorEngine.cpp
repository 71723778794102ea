#include "tandrel/MonitorEngine.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace bt
{

namespace
{
    constexpr double noValue = -std::numeric_limits<double>::infinity();
    constexpr double crossfadeSeconds = 0.008;
    constexpr double gainTimeConstantSeconds = 0.02;
    constexpr double dimDb = -12.0;   // 10^(-12/20) = 10^-0.6

    // A host that keeps its time in whole samples and hands it over rounded is off by at most half a
    // sample at each block, so a block starts within a sample of where the previous one ended; one
    // sample of B skipped or repeated is a step within twice the music's own steepest, no click. Anything
    // further is a jump of the host's time, and fades.
    constexpr double hostJitterSamples = 1.5;

    double dbToGain (double db) noexcept { return std::pow (10.0, db / 20.0); }

    // A trim that is not a number (a host sending garbage) counts as 0 dB rather than silencing B.
    double finiteOrZero (double x) noexcept { return std::isfinite (x) ? x : 0.0; }
}

MonitorEngine::MonitorEngine() = default;

MonitorEngine::~MonitorEngine() = default;

void MonitorEngine::prepare (double rate, int maxBlockSize, int numChannels)
{
    const double newRate = std::isfinite (rate) && rate > 0.0 ? rate : 48000.0;
    const int newMeasuredChannels = std::max (1, std::min (numChannels, 2));

    // A host that sets the plug-in up again for the same rate and bus (as some do to every plug-in after
    // an export) goes on playing the same mix: its match holds while A is measured again. On another bus
    // A and B are heard otherwise, and at another rate the reference is made again.
    if (newRate != sampleRate || newMeasuredChannels != measuredChannels)
        matchedLoudnessA.store (noValue, std::memory_order_relaxed);
    measuredChannels = newMeasuredChannels;

    sampleRate = newRate;
    blockSize = std::max (maxBlockSize, 1);
    bufferBLeft.assign ((std::size_t) blockSize, 0.0f);
    bufferBRight.assign ((std::size_t) blockSize, 0.0f);
    fadeLeft.assign ((std::size_t) blockSize, 0.0f);
    fadeRight.assign ((std::size_t) blockSize, 0.0f);

    analyserA.prepare (sampleRate);
    analyserB.prepare (sampleRate);
    setSmoothing (smoothing.load (std::memory_order_relaxed));

    meterA.prepare (sampleRate, measuredChannels);
    busChannels.store (numChannels > 1 ? 2 : 1, std::memory_order_relaxed);

    crossfadeStep = 1.0 / (crossfadeSeconds * sampleRate);
    gainSmoothing = 1.0 - std::exp (-1.0 / (gainTimeConstantSeconds * sampleRate));

    // After a prepare the current source is heard at once, without a fade, and at its gains: a glide
    // from unity would play it up to the whole trim, match or dim too loud.
    gainA = gainB = outputGain = 1.0;
    snapGains = true;
    weightA = source.load (std::memory_order_relaxed) == 0 ? 1.0 : 0.0;
    weightB = 1.0 - weightA;

    analyserA.reset();
    analyserB.reset();
    resetLoudness();
    lastHostTime = -1.0;

    // Like the source, the reference is heard at once after a prepare.
    referenceSlot.release();
    current = {};
    fading = {};
    fadeIn = 1.0;
    wasPlaying = false;
    snapToReference = true;
    hostJumped = false;
    expectedHostTime = 0.0;
}

void MonitorEngine::setSmoothing (double value) noexcept
{
    smoothing.store (value, std::memory_order_relaxed);
    const double a = SpectrumAnalyser::coefficientForSmoothing (value);
    analyserA.setSmoothingCoefficient (a);
    analyserB.setSmoothingCoefficient (a);
}

void MonitorEngine::resetLoudness() noexcept
{
    meterA.reset();
}

MonitorEngine::LevelMatchOffsets MonitorEngine::levelMatchOffsets (bool on, double lufsA, double lufsB) noexcept
{
    LevelMatchOffsets offsets;
    if (on && std::isfinite (lufsA) && std::isfinite (lufsB))
    {
        // The louder side comes down to the quieter one; nothing is ever turned up.
        offsets.hasTarget = true;
        offsets.target = lufsB < lufsA ? lufsB : lufsA;
        offsets.matchA = offsets.target - lufsA;
        offsets.matchB = offsets.target - lufsB;
    }
    return offsets;
}

void MonitorEngine::process (float* const* channels, int numChannels, int numSamples,
                             const HostTransport& transport) noexcept
{
    if (channels == nullptr || numChannels < 1 || numSamples < 1 || blockSize < 1)
        return;

    float* left = channels[0];
    float* right = numChannels > 1 ? channels[1] : channels[0];

    playing.store (transport.playing, std::memory_order_relaxed);
    hostTime.store (transport.timeSeconds, std::memory_order_relaxed);
    const bool oneChannel = numChannels == 1;
    busChannels.store (oneChannel ? 1 : 2, std::memory_order_relaxed);

    // A request made during the previous block takes effect now, before anything reads the meter.
    if (resetRequested.exchange (false, std::memory_order_acq_rel))
        resetLoudness();

    // A jump back of more than a second while playing (a loop, a relocation) starts a new measurement.
    if (transport.playing && lastHostTime >= 0.0 && lastHostTime - 1.0 > transport.timeSeconds)
        resetLoudness();
    lastHostTime = transport.playing ? transport.timeSeconds : -1.0;

    analyserA.push (left, numChannels > 1 ? right : nullptr, numSamples);

    if (transport.playing)
    {
        const float* measured[] = { left, right };
        meterA.process (measured, std::min (numChannels, 2), numSamples);
    }

    // A new measurement of A has no value for its first 400 ms: the match it had holds until then, so
    // that a loop or a relocation never lets the louder side through at full level.
    if (const double measured = meterA.getIntegratedLoudness(); std::isfinite (measured))
        matchedLoudnessA.store (measured, std::memory_order_relaxed);

    followHostJump (transport);
    followReference (transport.playing);
    const ReferenceBuffer* reference = current.reference;

    // A one-channel bus hears B folded to mono: its loudness is matched as heard.
    const double lufsB = reference != nullptr ? (oneChannel ? reference->analysis.lufsMono : reference->analysis.lufs) : noValue;
    const auto match = levelMatchOffsets (levelMatch.load (std::memory_order_relaxed),
                                          matchedLoudnessA.load (std::memory_order_relaxed), lufsB);
    const double trim = finiteOrZero (trimDb.load (std::memory_order_relaxed));
    const int heard = source.load (std::memory_order_relaxed);
    const int monitorMode = mode.load (std::memory_order_relaxed);

    const double targetGainA = dbToGain (match.matchA);
    const double targetGainB = dbToGain (trim + match.matchB);
    const double targetWeightA = heard == 0 ? 1.0 : 0.0;
    const double targetOutputGain = monitorMode == 2 ? dbToGain (dimDb) : 1.0;
    const bool mono = monitorMode == 1;

    if (snapGains)
    {
        gainA = targetGainA;
        gainB = targetGainB;
        outputGain = targetOutputGain;
        snapGains = false;
    }

    const auto now = current.startFor (transport, numSamples);
    const auto before = fadeIn < 1.0 ? fading.startFor (transport, numSamples) : StreamStart {};

    for (int offset = 0; offset < numSamples; offset += blockSize)
    {
        const int n = std::min (blockSize, numSamples - offset);
        readReference (current.reference, now.silent, now.first + offset, n, oneChannel, bufferBLeft.data(), bufferBRight.data());
        if (fadeIn < 1.0)
            fadeFromPrevious (before, offset, n, oneChannel);
        analyserB.push (bufferBLeft.data(), oneChannel ? nullptr : bufferBRight.data(), n);
        mix (left + offset, right + offset, numChannels > 1, n, targetWeightA, targetGainA, targetGainB,
             targetOutputGain, mono);
    }

    for (int c = 2; c < numChannels; ++c)
        if (channels[c] != nullptr)
            std::fill (channels[c], channels[c] + numSamples, 0.0f);

    if (fadeIn >= 1.0)
        referenceSlot.dropPrevious();

    // Stopped, B is silent: nothing to fade from at the next block, so nothing is held across blocks.
    if (! transport.playing)
    {
        referenceSlot.release();
        current = {};
        fading = {};
        fadeIn = 1.0;
        wasPlaying = false;
        hostJumped = false;
    }
    else
    {
        wasPlaying = true;
        expectedHostTime = transport.timeSeconds + (double) numSamples / sampleRate;
    }
}

MonitorEngine::StreamStart MonitorEngine::Stream::startFor (const HostTransport& transport, int numSamples) const noexcept
{
    // Positions beyond the track on either side (infinite ones included) are silence, decided before
    // any rounding so that no huge value ever reaches llround.
    StreamStart result;
    if (reference == nullptr || ! transport.playing)
        return result;

    const double length = (double) std::min (reference->left.size(), reference->getRight().size());
    const double p = (transport.timeSeconds - startSeconds) * reference->sampleRate;
    result.silent = ! (p > -(double) numSamples - 1.0 && p < length + 1.0);
    if (! result.silent)
        result.first = std::llround (p);
    return result;
}

void MonitorEngine::followHostJump (const HostTransport& transport) noexcept
{
    if (! (wasPlaying && transport.playing))
        return;

    const double jump = transport.timeSeconds - expectedHostTime;
    if (! (std::abs (jump) > hostJitterSamples / sampleRate))
        return;

    // B is locked to the host's timeline, so a jump of the host's time moves it as a seek does. Until
    // that fade starts (at once, or when a running fade ends), B goes on where it was.
    current.startSeconds += jump;
    fading.startSeconds += jump;
    hostJumped = true;
}

void MonitorEngine::followReference (bool nowPlaying) noexcept
{
    // A change waits for a running fade to end (at most 8 ms), so no stream is ever cut off.
    if (fadeIn < 1.0)
        return;

    const ReferenceBuffer* next = referenceSlot.follow();
    if (referenceMutes.load (std::memory_order_acquire) > 0)
        next = nullptr;

    // The reference is looked at before the seek, and a seek that comes with a new reference is stored
    // before it is published: the block that sees the new reference sees its position too.
    const auto generation = seekGeneration.load (std::memory_order_acquire);
    if (next == current.reference && generation == current.seekGeneration && ! snapToReference && ! hostJumped)
        return;

    // Anything B was playing fades out while the new position or reference fades in, as the A/B switch
    // does; after a prepare, or from a stopped host, B starts at once.
    if (wasPlaying && nowPlaying && ! snapToReference)
    {
        fading = current;
        fadeIn = 0.0;
    }
    current.reference = next;
    current.startSeconds = referenceStart.load (std::memory_order_relaxed);
    current.seekGeneration = generation;
    snapToReference = false;
    hostJumped = false;
}

void MonitorEngine::fadeFromPrevious (const StreamStart& before, int offset, int n, bool fold) noexcept
{
    readReference (fading.reference, before.silent, before.first + offset, n, fold, fadeLeft.data(), fadeRight.data());
    for (int i = 0; i < n; ++i)
    {
        fadeIn = std::min (1.0, fadeIn + crossfadeStep);
        const double out = 1.0 - fadeIn;
        bufferBLeft[(std::size_t) i] = (float) ((double) bufferBLeft[(std::size_t) i] * fadeIn + (double) fadeLeft[(std::size_t) i] * out);
        bufferBRight[(std::size_t) i] = (float) ((double) bufferBRight[(std::size_t) i] * fadeIn + (double) fadeRight[(std::size_t) i] * out);
    }
    if (fadeIn >= 1.0)
        fading = {};
}

void MonitorEngine::readReference (const ReferenceBuffer* reference, bool silent, long long first, int n, bool fold,
                                   float* outLeft, float* outRight) noexcept
{
    if (silent)
    {
        std::fill (outLeft, outLeft + n, 0.0f);
        std::fill (outRight, outRight + n, 0.0f);
        return;
    }

    // B does not loop: before its start and after its end it is silence.
    const auto length = (long long) std::min (reference->left.size(), reference->getRight().size());
    const float* sourceRight = reference->getRight().data();
    const long long lead = first < 0 ? std::min<long long> (-first, n) : 0;
    const long long start = first + lead;
    const long long available = start < length ? std::min<long long> (length - start, n - lead) : 0;

    std::fill (outLeft, outLeft + lead, 0.0f);
    std::fill (outRight, outRight + lead, 0.0f);
    std::copy_n (reference->left.data() + start, available, outLeft + lead);
    std::copy_n (sourceRight + start, available, outRight + lead);
    std::fill (outLeft + lead + available, outLeft + n, 0.0f);
    std::fill (outRight + lead + available, outRight + n, 0.0f);

    // A one-channel bus would otherwise play only the left channel and lose whatever is panned right.
    if (fold)
        for (int i = 0; i < n; ++i)
            outLeft[i] = outRight[i] = 0.5f * (outLeft[i] + outRight[i]);
}

void MonitorEngine::mix (float* left, float* right, bool stereoOut, int n, double targetWeightA, double targetGainA,
                         double targetGainB, double targetOutputGain, bool mono) noexcept
{
    const double targetWeightB = 1.0 - targetWeightA;
    const float* bLeft = bufferBLeft.data();
    const float* bRight = bufferBRight.data();

    for (int i = 0; i < n; ++i)
    {
        // The updated weights and gains already apply to the sample in which they change.
        weightA += std::clamp (targetWeightA - weightA, -crossfadeStep, crossfadeStep);
        weightB += std::clamp (targetWeightB - weightB, -crossfadeStep, crossfadeStep);
        gainA += (targetGainA - gainA) * gainSmoothing;
        gainB += (targetGainB - gainB) * gainSmoothing;
        outputGain += (targetOutputGain - outputGain) * gainSmoothing;

        // A one-channel bus passes the same pointer twice: both inputs are read before the write.
        double l = (double) bLeft[i] * gainB * weightB + (double) left[i] * gainA * weightA;
        double r = (double) bRight[i] * gainB * weightB + (double) right[i] * gainA * weightA;
        if (mono)
            l = r = (l + r) * 0.5;

        left[i] = (float) (outputGain * l);
        if (stereoOut)
            right[i] = (float) (r * outputGain);
    }
}

MonitorGains MonitorEngine::getGains() noexcept
{
    referenceSlot.releaseRetired();

    const auto& reference = referenceSlot.getCurrent();
    const double lufsB = reference != nullptr ? heardLoudness (reference->analysis) : noValue;
    const auto match = levelMatchOffsets (levelMatch.load (std::memory_order_relaxed),
                                          matchedLoudnessA.load (std::memory_order_relaxed), lufsB);

    MonitorGains gains;
    gains.hasTarget = match.hasTarget;
    gains.target = match.target;
    gains.matchA = match.matchA;
    gains.matchB = match.matchB;
    gains.a = match.matchA;
    gains.b = finiteOrZero (trimDb.load (std::memory_order_relaxed)) + match.matchB;
    return gains;
}

double MonitorEngine::getReferencePosition() noexcept
{
    referenceSlot.releaseRetired();

    const auto& reference = referenceSlot.getCurrent();
    if (reference == nullptr)
        return -1.0;

    const double p = hostTime.load (std::memory_order_relaxed) - referenceStart.load (std::memory_order_relaxed);
    const double duration = reference->getDurationSeconds();
    return std::isnan (p) ? 0.0 : std::clamp (p, 0.0, duration);
}

void MonitorEngine::seek (double seconds) noexcept
{
    setReferenceStart (hostTime.load (std::memory_order_relaxed) - (seconds > 0.0 ? seconds : 0.0));
}

void MonitorEngine::setReferenceStart (double hostSeconds) noexcept
{
    referenceStart.store (hostSeconds, std::memory_order_relaxed);
    seekGeneration.fetch_add (1, std::memory_order_release);
}

void MonitorEngine::setReference (std::shared_ptr<ReferenceBuffer> reference, std::optional<double> seekSeconds)
{
    if (seekSeconds.has_value())
        seek (*seekSeconds);
    referenceSlot.set (std::move (reference));
}

bool MonitorEngine::computeFrame (SpectrumAnalyser& analyser, std::atomic<int>& flag, AnalyserFrame& out) noexcept
{
    if (flag.exchange (1, std::memory_order_acquire) != 0)
        return false;

    analyser.computeFrame (out);
    flag.store (0, std::memory_order_release);
    return true;
}

} // namespace bt
