#include "tandrel/BrevantTandrelProcessor.h"

#include "tandrel/BrevantTandrelEditor.h"

#include "tandrel/AvailableMemory.h"
#include "tandrel/ReferenceLoadJob.h"

#include "plugin/BusLayoutRule.h"

#include <cmath>
#include <utility>

namespace btp
{

namespace
{
    /** A saved rate differs enough from the host's to need a new decode. */
    bool ratesDiffer (double a, double b) noexcept { return ! (std::abs (a - b) <= 0.5); }
}

BrevantTandrelProcessor::BrevantTandrelProcessor() : BrevantTandrelProcessor (openWithProjectFormats)
{
}

BrevantTandrelProcessor::BrevantTandrelProcessor (ReaderOpener opener)
    : AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier ("PARAMS"), createParameterLayout()),
      openReader (std::move (opener))
{
    rawSource = parameters.getRawParameterValue (parameterIds::source);
    rawLevelMatch = parameters.getRawParameterValue (parameterIds::levelMatch);
    rawTrim = parameters.getRawParameterValue (parameterIds::trim);
    rawMode = parameters.getRawParameterValue (parameterIds::mode);
    rawSmoothing = parameters.getRawParameterValue (parameterIds::smoothing);

    for (const auto* id : { parameterIds::source, parameterIds::levelMatch, parameterIds::trim, parameterIds::mode,
                            parameterIds::smoothing })
        parameters.addParameterListener (id, this);

    uiState.setProperty ("view", "spectrum", nullptr);
    uiState.setProperty ("compare", false, nullptr);

    // Every reference tried would otherwise stay resident (1.4 GB per hour of stereo at 48 kHz).
    cacheBudgetBytes = physicalMemoryBytes() / 4;
}

BrevantTandrelProcessor::~BrevantTandrelProcessor()
{
    // A host may destroy the instance on a thread of its own while the message thread takes one of its
    // loads back: that hand-back ends before this goes on, and any later one does nothing.
    lifeline->end();

    // A running load notices the stop within one read or one stretch of its analysis; waiting for it
    // without a limit is what keeps its thread from ever being killed. It reads currentSampleRate and
    // openReader, which go only after this.
    pool.stop();
}

void BrevantTandrelProcessor::post (std::function<void (BrevantTandrelProcessor&)> work)
{
    juce::MessageManager::callAsync ([lifeline = lifeline, work = std::move (work)] { lifeline->run (work); });
}

void BrevantTandrelProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    currentSampleRate.store (sampleRate);
    engine.prepare (sampleRate, maximumExpectedSamplesPerBlock, getTotalNumInputChannels());
    applyParameters();

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        applyCacheRule();
        return;
    }

    // The cache belongs to the message thread. Until the rule has run there, B may be a buffer made for
    // the old rate, which would play at the wrong speed: it is muted meanwhile.
    engine.muteReference();
    post ([] (BrevantTandrelProcessor& processor)
    {
        processor.applyCacheRule();
        processor.engine.unmuteReference();
    });
}

void BrevantTandrelProcessor::applyCacheRule()
{
    const double rate = currentSampleRate.load();
    bool stale = false;
    for (const auto& [path, buffer] : referenceCache)
        stale = stale || ratesDiffer (buffer->sampleRate, rate);

    if (! stale)
        return;

    // The reference asked for is decoded again at the new rate, where the user had placed it.
    referenceCache.clear();
    lastUsed.clear();
    engine.setReference (nullptr);
    currentReferencePath.clear();
    if (requestedReferencePath.isNotEmpty() && referenceStatus != ReferenceStatus::loading)
        followRequest();
}

void BrevantTandrelProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    bt::HostTransport transport;
    if (auto* head = getPlayHead())
    {
        if (const auto position = head->getPosition())
        {
            transport.playing = position->getIsPlaying();
            if (const auto seconds = position->getTimeInSeconds())
                transport.timeSeconds = *seconds;
            else if (const auto samples = position->getTimeInSamples())
                transport.timeSeconds = (double) *samples / currentSampleRate.load (std::memory_order_relaxed);
        }

        canControlTransport.store (head->canControlTransport(), std::memory_order_relaxed);

        // A request the host cannot carry out now is dropped, not kept for later.
        const auto request = transportRequest.exchange (0, std::memory_order_acq_rel);
        if (request != 0 && head->canControlTransport())
            head->transportPlay (request == 1);
    }

    engine.process (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples(), transport);
}

juce::AudioProcessorEditor* BrevantTandrelProcessor::createEditor()
{
    return new BrevantTandrelEditor (*this);
}

void BrevantTandrelProcessor::updateTrackProperties (const TrackProperties& properties)
{
    trackName = properties.name;
}

bool BrevantTandrelProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return bplug::isSupportedBusLayout (layouts);
}

void BrevantTandrelProcessor::parameterChanged (const juce::String&, float)
{
    applyParameters();
}

void BrevantTandrelProcessor::applyParameters() noexcept
{
    RawParameters raw;
    raw.source = rawSource->load (std::memory_order_relaxed);
    raw.levelMatch = rawLevelMatch->load (std::memory_order_relaxed);
    raw.trim = rawTrim->load (std::memory_order_relaxed);
    raw.mode = rawMode->load (std::memory_order_relaxed);
    raw.smoothing = rawSmoothing->load (std::memory_order_relaxed);
    applyEngineControls (engineControlsFor (raw), engine);
}

void BrevantTandrelProcessor::loadReference (const juce::File& file, LoadCallback callback)
{
    const auto key = file.getFullPathName();
    const auto cached = referenceCache.find (key);
    if (cached == referenceCache.end())
    {
        queueLoad (file, std::move (callback), LoadKind::user);
        return;
    }

    // No seek: the newly current reference keeps the position the previous one had against host time.
    setRequestedReferencePath (key);
    makeCurrent (key, cached->second);
    if (callback)
        callback (describe (key, *cached->second));
}

void BrevantTandrelProcessor::queueLoad (const juce::File& file, LoadCallback callback, LoadKind kind)
{
    auto handBack = [lifeline = lifeline, file, callback = std::move (callback), kind]
                    (std::shared_ptr<bt::ReferenceBuffer> buffer, juce::String error)
    {
        lifeline->run ([&] (BrevantTandrelProcessor& processor)
                       { processor.finishLoad (file, std::move (buffer), error, callback, kind); });
    };
    ++loadsInFlight;
    latestLoadName = file.getFileName();
    pool.addJob (ReferenceLoadJob (file, currentSampleRate, openReader, std::move (handBack)));
}

void BrevantTandrelProcessor::finishLoad (const juce::File& file, std::shared_ptr<bt::ReferenceBuffer> buffer,
                                          const juce::String& error, LoadCallback callback, LoadKind kind)
{
    --loadsInFlight;
    const auto path = file.getFullPathName();

    // Made for a rate the host has left meanwhile: it would play at the wrong speed.
    if (buffer != nullptr && ratesDiffer (buffer->sampleRate, currentSampleRate.load()))
    {
        queueLoad (file, std::move (callback), kind);
        return;
    }

    ReferenceInfo info;
    info.path = path;
    info.error = error;

    if (kind == LoadKind::user)
    {
        if (buffer != nullptr)
        {
            setRequestedReferencePath (path);
            makeCurrent (path, buffer, 0.0);
            cache (path, buffer);   // the user's new reference starts now
            info = describe (path, *buffer);
        }
    }
    else if (buffer != nullptr)
    {
        // Kept for later either way; current only while the project still asks for it, where it was.
        if (path == requestedReferencePath)
            makeCurrent (path, buffer);
        cache (path, buffer);
    }
    else if (path == requestedReferencePath)
    {
        referenceStatus = file.existsAsFile() ? ReferenceStatus::failed : ReferenceStatus::missing;
        referenceProblem = file.existsAsFile() ? error : juce::String (referenceErrors::notFound);
    }

    if (callback)
        callback (std::move (info));
}

void BrevantTandrelProcessor::setReferenceCacheBudget (std::uint64_t bytes)
{
    cacheBudgetBytes = bytes;
    trimCache();
}

void BrevantTandrelProcessor::cache (const juce::String& path, std::shared_ptr<bt::ReferenceBuffer> buffer)
{
    referenceCache[path] = std::move (buffer);
    lastUsed[path] = ++uses;
    trimCache();
}

void BrevantTandrelProcessor::trimCache()
{
    const auto bytesOf = [] (const bt::ReferenceBuffer& b) { return (std::uint64_t) (b.left.size() + b.right.size()) * sizeof (float); };

    std::uint64_t total = 0;
    for (const auto& [path, buffer] : referenceCache)
        if (path != currentReferencePath && path != requestedReferencePath)
            total += bytesOf (*buffer);

    while (total > cacheBudgetBytes)
    {
        auto oldest = referenceCache.end();
        for (auto it = referenceCache.begin(); it != referenceCache.end(); ++it)
            if (it->first != currentReferencePath && it->first != requestedReferencePath
                && (oldest == referenceCache.end() || lastUsed[it->first] < lastUsed[oldest->first]))
                oldest = it;

        if (oldest == referenceCache.end())
            break;
        total -= bytesOf (*oldest->second);
        lastUsed.erase (oldest->first);
        referenceCache.erase (oldest);
    }
}

void BrevantTandrelProcessor::makeCurrent (const juce::String& path, std::shared_ptr<bt::ReferenceBuffer> buffer,
                                           std::optional<double> seekSeconds)
{
    lastUsed[path] = ++uses;
    currentReferencePath = path;
    referenceStatus = ReferenceStatus::ready;
    referenceProblem.clear();
    engine.setReference (std::move (buffer), seekSeconds);
}

void BrevantTandrelProcessor::requestReference (const juce::String& path)
{
    const bool onItsWay = path == requestedReferencePath && referenceStatus == ReferenceStatus::loading;
    setRequestedReferencePath (path);
    if (! onItsWay)
        followRequest();
}

void BrevantTandrelProcessor::followRequest()
{
    const auto path = requestedReferencePath;
    if (const auto cached = referenceCache.find (path); cached != referenceCache.end())
    {
        makeCurrent (path, cached->second);
        return;
    }

    // B plays nothing rather than a reference the project no longer asks for.
    currentReferencePath.clear();
    engine.setReference (nullptr);

    const juce::File file (path);
    if (! isUsableReferencePath (path) || ! file.existsAsFile())
    {
        referenceStatus = ReferenceStatus::missing;
        referenceProblem = referenceErrors::notFound;
        return;
    }

    referenceStatus = ReferenceStatus::loading;
    referenceProblem.clear();
    queueLoad (file, {}, LoadKind::requested);
}

void BrevantTandrelProcessor::takeUpRestoredReference()
{
    // Taken up in one step under the lock, so that a save meanwhile sees the restored reference and its
    // place either as still on its way or as asked for, never the one before.
    bool onItsWay = false;
    {
        const std::lock_guard<std::mutex> hold (savedStateLock);

        // Gone when the page or another restore has had the last word since.
        if (! restoredReference.has_value())
            return;

        onItsWay = restoredReference->path == requestedReferencePath && referenceStatus == ReferenceStatus::loading;
        requestedReferencePath = restoredReference->path;
        engine.setReferenceStart (restoredReference->startSeconds);
        restoredReference.reset();
    }

    if (! onItsWay)
        followRequest();
}

void BrevantTandrelProcessor::assignReference (const juce::String& path)
{
    if (path.isEmpty())
    {
        clearReference();
        return;
    }

    if (referenceCache.find (path) != referenceCache.end() || isUsableReferencePath (path))
        requestReference (path);
}

void BrevantTandrelProcessor::clearReference()
{
    setRequestedReferencePath ({});
    currentReferencePath.clear();
    referenceStatus = ReferenceStatus::none;
    referenceProblem.clear();
    engine.setReference (nullptr);
}

void BrevantTandrelProcessor::setRequestedReferencePath (const juce::String& path)
{
    const std::lock_guard<std::mutex> hold (savedStateLock);
    requestedReferencePath = path;
    restoredReference.reset();
}

juce::String BrevantTandrelProcessor::getRequestedReferencePath() const
{
    const std::lock_guard<std::mutex> hold (savedStateLock);
    return requestedReferencePath;
}

juce::ValueTree BrevantTandrelProcessor::getUiState() const
{
    const std::lock_guard<std::mutex> hold (savedStateLock);
    return uiState.createCopy();
}

void BrevantTandrelProcessor::setUiProperty (const juce::Identifier& key, const juce::var& value)
{
    const std::lock_guard<std::mutex> hold (savedStateLock);
    uiState.setProperty (key, value, nullptr);
}

ReferenceInfo BrevantTandrelProcessor::describe (const juce::String& path, const bt::ReferenceBuffer& buffer) const
{
    ReferenceInfo info;
    info.path = path;
    info.name = juce::String::fromUTF8 (buffer.name.c_str());
    info.duration = buffer.getDurationSeconds();
    info.analysis = buffer.analysis;
    info.analysis.lufs = engine.heardLoudness (buffer.analysis);   // what level match compares
    info.ok = true;
    return info;
}

bool isUsableReferencePath (const juce::String& path)
{
    // JUCE would resolve anything else against the host's working folder: a project saved on another
    // system ("C:\Music\a.wav"), a relative name, or a "~" or dot segment it rewrites.
    if (! path.startsWithChar ('/'))
        return false;

    juce::StringArray segments;
    segments.addTokens (path, "/", {});
    return ! segments.contains (".") && ! segments.contains ("..");
}

} // namespace btp

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new btp::BrevantTandrelProcessor();
}
