#include "tandrel/BrevantTandrelProcessor.h"

#include "tandrel/BrevantTandrelEditor.h"

#include "plugin/BusLayoutRule.h"

#include <cmath>
#include <utility>

namespace btp
{

namespace
{
    /** A saved rate differs enough from the host's to need a new decode. */
    bool ratesDiffer (double a, double b) noexcept { return ! (std::abs (a - b) <= 0.5); }

    bool isRefusalForMemory (const juce::String& error) { return error.startsWith (referenceErrors::outOfMemory); }
}

BrevantTandrelProcessor::BrevantTandrelProcessor() : BrevantTandrelProcessor (openWithProjectFormats)
{
}

BrevantTandrelProcessor::BrevantTandrelProcessor (ReaderOpener opener)
    : BrevantTandrelProcessor (std::move (opener), ReferenceMemoryBudget::ofProcess())
{
}

BrevantTandrelProcessor::BrevantTandrelProcessor (ReaderOpener opener, ReferenceMemoryBudget& budget)
    : AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier ("PARAMS"), createParameterLayout()),
      openReader (std::move (opener)),
      memoryBudget (budget)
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

    // After this no other instance's load can let go of one of ours (the budget does that under its
    // lock), so the cache may go.
    memoryBudget.forgetAll (*this);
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
    memoryBudget.forgetAll (*this);
    referenceCache.clear();
    cachedIdentities.clear();
    engine.setReference (nullptr);
    currentReferencePath.clear();
    if (requestedReferencePath.isEmpty())
        shareUse();
    else if (referenceStatus != ReferenceStatus::loading)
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
    const auto unchanged = findUnchanged (key);
    if (unchanged == nullptr)
    {
        queueLoad ({ file, std::move (callback), LoadKind::user, cachedForCheck (key) });
        return;
    }

    // No seek: the newly current reference keeps the position the previous one had against host time.
    setRequestedReferencePath (key);
    makeCurrent (key, unchanged);
    if (callback)
        callback (describe (key, *unchanged));
}

std::shared_ptr<bt::ReferenceBuffer> BrevantTandrelProcessor::findUnchanged (const juce::String& path) const
{
    const auto cached = referenceCache.find (path);
    if (cached == referenceCache.end())
        return nullptr;

    // A bounce rendered again under the same name must not play the audio cached from before.
    const auto identity = cachedIdentities.find (path);
    if (identity == cachedIdentities.end() || ! identity->second.matches (ReferenceFileStamp::of (juce::File (path))))
        return nullptr;
    return cached->second;
}

std::optional<CachedReference> BrevantTandrelProcessor::cachedForCheck (const juce::String& path) const
{
    const auto cached = referenceCache.find (path);
    const auto identity = cachedIdentities.find (path);
    if (cached == referenceCache.end() || identity == cachedIdentities.end())
        return std::nullopt;
    return CachedReference { cached->second, identity->second };
}

void BrevantTandrelProcessor::queueLoad (LoadRequest request)
{
    // The job alone holds the cached reference it checks, so that the budget can still free it.
    auto cached = std::move (request.cached);
    request.cached.reset();

    ++loadsInFlight;
    latestLoadName = request.file.getFileName();
    const auto file = request.file;
    auto handBack = [lifeline = lifeline, request = std::move (request)] (LoadOutcome outcome)
    {
        lifeline->run ([&] (BrevantTandrelProcessor& processor) { processor.finishLoad (request, std::move (outcome)); });
    };
    pool.addJob (ReferenceLoadJob (file, currentSampleRate, openReader, std::move (cached), std::move (handBack)));
}

void BrevantTandrelProcessor::finishLoad (LoadRequest request, LoadOutcome outcome)
{
    --loadsInFlight;
    const auto path = request.file.getFullPathName();
    const auto& buffer = outcome.buffer;

    // Made for a rate the host has left meanwhile: it would play at the wrong speed.
    if (buffer != nullptr && ratesDiffer (buffer->sampleRate, currentSampleRate.load()))
    {
        queueLoad (std::move (request));
        return;
    }

    // References nobody plays, in any instance, go before a load is refused for memory.
    if (buffer == nullptr && isRefusalForMemory (outcome.error) && ! request.afterLettingGo
        && memoryBudget.letGoOfIdle() > 0)
    {
        request.afterLettingGo = true;
        queueLoad (std::move (request));
        return;
    }

    ReferenceInfo info;
    info.path = path;
    info.error = outcome.error;

    if (request.kind == LoadKind::user)
    {
        if (buffer != nullptr)
        {
            // The user's new reference starts now; an unchanged file is what was playing, kept in place.
            setRequestedReferencePath (path);
            makeCurrent (path, buffer, outcome.reused ? std::nullopt : std::optional<double> (0.0));
            cache (path, buffer, outcome.identity);
            info = describe (path, *buffer);
        }
    }
    else if (buffer != nullptr)
    {
        // Kept for later either way; current only while the project still asks for it, where it was.
        if (path == requestedReferencePath)
            makeCurrent (path, buffer);
        cache (path, buffer, outcome.identity);
    }
    else if (path == requestedReferencePath)
    {
        referenceStatus = request.file.existsAsFile() ? ReferenceStatus::failed : ReferenceStatus::missing;
        referenceProblem = request.file.existsAsFile() ? outcome.error : juce::String (referenceErrors::notFound);
    }

    if (request.callback)
        request.callback (std::move (info));
}

void BrevantTandrelProcessor::cache (const juce::String& path, std::shared_ptr<bt::ReferenceBuffer> buffer,
                                     const ReferenceFileIdentity& identity)
{
    const auto bytes = ReferenceMemoryBudget::bytesOf (*buffer);
    referenceCache[path] = std::move (buffer);
    cachedIdentities[path] = identity;
    memoryBudget.keep (*this, path, bytes);
}

void BrevantTandrelProcessor::letGo (const juce::String& path)
{
    referenceCache.erase (path);
    cachedIdentities.erase (path);
}

void BrevantTandrelProcessor::shareUse()
{
    memoryBudget.setInUse (*this, currentReferencePath, requestedReferencePath);
}

void BrevantTandrelProcessor::makeCurrent (const juce::String& path, std::shared_ptr<bt::ReferenceBuffer> buffer,
                                           std::optional<double> seekSeconds)
{
    currentReferencePath = path;
    referenceStatus = ReferenceStatus::ready;
    referenceProblem.clear();
    engine.setReference (std::move (buffer), seekSeconds);
    memoryBudget.touch (*this, path);
    shareUse();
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
    if (const auto unchanged = findUnchanged (path))
    {
        makeCurrent (path, unchanged);
        return;
    }

    // B plays nothing rather than a reference the project no longer asks for, or one whose file may
    // have changed since it was decoded.
    currentReferencePath.clear();
    engine.setReference (nullptr);

    const juce::File file (path);
    if (! isUsableReferencePath (path) || ! file.existsAsFile())
    {
        referenceStatus = ReferenceStatus::missing;
        referenceProblem = referenceErrors::notFound;
        shareUse();
        return;
    }

    referenceStatus = ReferenceStatus::loading;
    referenceProblem.clear();
    shareUse();
    queueLoad ({ file, {}, LoadKind::requested, cachedForCheck (path) });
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
    shareUse();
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
