// Reading headers and analysing files on the pool. Jobs capture copies (id, file, generation,
// a SafePointer, the exit flag) and report back with MessageManager::callAsync; only the message
// thread touches tracks, and a result counts only while its track and generation still stand.

#include "SorlinComponent.h"

#include "AnalysisReport.h"
#include "analysis/Analyze.h"
#include "decode/AudioFileReaders.h"
#include "decode/DecodeFile.h"

#include <atomic>
#include <exception>
#include <new>

namespace sorapp
{
namespace
{
    using Safe = juce::Component::SafePointer<SorlinComponent>;

    // The waveform is always asked for at this many columns, whatever the file's length.
    constexpr int waveformColumns = 1600;

    // Reading fills the first 0.4 of the bar and the analysis the rest; reading posts only when
    // the bar rose by more than 0.04, so a long file sends at most ten reading messages.
    constexpr double readStart = 0.02, readSpan = 0.38, readStep = 0.04;
    // An analysis fraction f shows as 0.4 + 0.6 f, so halfway through the analysis the bar stands
    // at 0.7.
    constexpr double analysisStart = 0.4, analysisSpan = 0.6;

    const juce::String readingStage ("Reading file");

    // Process-wide counts shared by every component; relaxed ordering is enough because only the
    // counts themselves are read.
    std::atomic<int> decodesStarted { 0 };
    std::atomic<int> analysisStagesStarted { 0 };
}

DecodedAudio SorlinComponent::decodeForJob (const juce::File& file, const std::function<void (double)>& progress,
                                            const SharedExitFlag& exitFlag)
{
    // Counted before decoding, so a decode that fails or throws still counts.
    decodesStarted.fetch_add (1, std::memory_order_relaxed);
    return decodeFile (file, progress, exitFlag->get());
}

int SorlinComponent::getDecodeCount() noexcept
{
    return decodesStarted.load (std::memory_order_relaxed);
}

int SorlinComponent::getAnalysisStageCount() noexcept
{
    return analysisStagesStarted.load (std::memory_order_relaxed);
}

//==============================================================================
void SorlinComponent::startMetadataJob (const juce::String& id)
{
    const auto* track = findTrack (id);

    if (track == nullptr)
        return;

    // The job captures the id and the path rather than the Track, which may be removed while it
    // runs; the shared exit flag outlives the component.
    pool.addJob ([safe = Safe (this), id, file = track->path, exit = getExitFlag()]
    {
        HeaderInfo header;

        try
        {
            // The flag lets quitting stop a count of a stream that states no length (ADTS, CAF).
            auto formats = makeFormatManager (exit->get());

            if (auto reader = createReaderFor (*formats, file))
            {
                header.sampleRate = reader->sampleRate;
                header.channels = (int) reader->numChannels;
                // Samples over rate: 441000 samples at 44100 Hz give 10 s; a zero rate leaves 0,
                // which applyMetadata treats as unreadable.
                header.duration = reader->sampleRate > 0.0 ? (double) reader->lengthInSamples / reader->sampleRate : 0.0;
            }
        }
        catch (const std::exception&)
        {
            // Out of memory or a reader that gave up by throwing: unreadable, like no reader.
            header = {};
        }

        // Nothing is posted once quitting has begun.
        if (exit->isRaised())
            return;

        juce::MessageManager::callAsync ([safe, id, header]
        {
            // The SafePointer is null once the component is deleted, and the header is then
            // dropped.
            if (auto* self = safe.getComponent())
                self->applyMetadata (id, header);
        });
    });
}

void SorlinComponent::applyMetadata (const juce::String& id, HeaderInfo header)
{
    auto* track = findTrack (id);

    if (track == nullptr)
        return;

    // Written as negations so that a NaN rate or duration also counts as unreadable, as do zero
    // and negative values.
    if (! (header.sampleRate > 0.0) || ! (header.duration > 0.0))
    {
        track->status = "error";
        track->error = decodeText::couldNotRead;
    }
    else
    {
        track->sampleRate = header.sampleRate;
        track->duration = header.duration;
        track->channels = header.channels;
        track->status = "ready";
        track->stage.clear();
    }

    emitLibrary();
}

//==============================================================================
void SorlinComponent::startAnalysis (const juce::String& id)
{
    auto* track = findTrack (id);

    // No analysis while the header job is pending or another analysis runs; an error track with no
    // known duration (its header was unreadable) is not retried, while one whose analysis failed
    // after a good header can be.
    if (track == nullptr || track->status == "loading" || track->status == "analyzing"
        || (track->status == "error" && ! (track->duration > 0.0)))
        return;

    track->status = "analyzing";
    track->progress = 0.0;
    track->stage = readingStage;
    // Each run gets a new generation, so progress and results from an earlier run are recognised
    // as stale and dropped.
    const auto generation = ++track->generation;

    // The page sees the switch to analysing at once, before the job's first message.
    emitEvent ("sor_progress", trackToVar (*track));

    pool.addJob ([safe = Safe (this), id, generation, file = track->path, exit = getExitFlag()]
    {
        // Each call posts its own message holding copies of its values; nothing is shared with the
        // worker.
        const auto post = [safe, id, generation] (double progress, const juce::String& stage)
        {
            juce::MessageManager::callAsync ([safe, id, generation, progress, stage]
            {
                if (auto* self = safe.getComponent())
                    self->applyProgress (id, generation, progress, stage);
            });
        };

        DecodedAudio decoded;
        juce::var report;
        juce::String error;

        try
        {
            // Starting at -1 makes the first callback post (0.02 at fraction 0); the next post
            // then needs progress above 0.06, that is a fraction above about 0.105.
            double lastPosted = -1.0;
            decoded = decodeForJob (file, [&] (double fraction)
            {
                const auto progress = readStart + readSpan * fraction;

                if (progress - lastPosted > readStep)
                {
                    lastPosted = progress;
                    post (progress, readingStage);
                }
            }, exit);

            // The analysis is skipped when the decode produced no samples or quitting has begun.
            if (decoded.buffer != nullptr && ! exit->isRaised())
            {
                const auto& buffer = *decoded.buffer;
                std::vector<const float*> channels;

                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    channels.push_back (buffer.getReadPointer (ch));

                // The channel pointers point into decoded.buffer, which stays alive in this job
                // for the whole call.
                const auto result = sor::analyze (channels, (std::uint64_t) buffer.getNumSamples(), decoded.sampleRate,
                                                  waveformColumns,
                                                  [&] (double fraction, const char* stage)
                                                  {
                                                      // Every callback the analysis makes is counted as
                                                      // one stage begun.
                                                      analysisStagesStarted.fetch_add (1, std::memory_order_relaxed);
                                                      post (analysisStart + analysisSpan * fraction, juce::String::fromUTF8 (stage));
                                                  },
                                                  exit->get());

                // A result computed while the flag was raised is not turned into a report.
                if (! exit->isRaised())
                    report = makeAnalysisReport (result, decoded.numChannels);
            }

            // The decoder's own message wins; a missing buffer with no message becomes
            // couldNotRead, so an empty error always means samples are present.
            error = decoded.error;

            if (error.isEmpty() && decoded.buffer == nullptr)
                error = decodeText::couldNotRead;
        }
        catch (const std::bad_alloc&)
        {
            // The samples may be what exhausted memory: let them go before anything else.
            decoded.buffer.reset();
            report = juce::var();
            // Running out of memory is reported with the too-long text.
            error = decodeText::tooLong;
        }
        catch (const std::exception&)
        {
            // A job that threw would end the process; the file is the one to blame.
            decoded.buffer.reset();
            report = juce::var();
            error = decodeText::couldNotRead;
        }

        // Quitting: the component is going away and drops whatever arrives.
        if (exit->isRaised())
            return;

        // The decoded audio and the report are moved into the message, not copied, on their way to
        // the message thread.
        juce::MessageManager::callAsync ([safe, id, generation, decoded = std::move (decoded),
                                          report = std::move (report), error]
        {
            if (auto* self = safe.getComponent())
                self->applyAnalysisResult (id, generation, decoded, report, error);
        });
    });
}

void SorlinComponent::applyProgress (const juce::String& id, int generation, double progress, const juce::String& stage)
{
    auto* track = findTrack (id);

    // Drops progress from an earlier run, for a removed track, or arriving after the result has
    // already moved the track out of analysing.
    if (track == nullptr || track->generation != generation || track->status != "analyzing")
        return;

    track->progress = progress;
    track->stage = stage;
    emitEvent ("sor_progress", trackToVar (*track));
}

void SorlinComponent::applyAnalysisResult (const juce::String& id, int generation, DecodedAudio decoded,
                                           juce::var report, const juce::String& error)
{
    auto* track = findTrack (id);

    // A result for a removed track or an earlier generation is ignored.
    if (track == nullptr || track->generation != generation)
        return;

    if (error.isNotEmpty())
    {
        track->status = "error";
        track->error = error;
        track->stage.clear();
        // The page gets both the track's progress event and the whole library.
        emitEvent ("sor_progress", trackToVar (*track));
        emitLibrary();
        return;
    }

    // Safe to dereference: an empty error means the job had a buffer.
    const auto& buffer = *decoded.buffer;
    track->report = report;
    track->status = "analyzed";
    track->error.clear();
    track->progress = 1.0;
    track->stage.clear();
    // The decoded length replaces the header's estimate; 441000 samples at 44100 Hz give 10 s.
    track->duration = decoded.sampleRate > 0.0 ? buffer.getNumSamples() / decoded.sampleRate : 0.0;
    track->sampleRate = decoded.sampleRate;
    track->channels = decoded.numChannels;

    auto* message = new juce::DynamicObject();
    message->setProperty ("id", id);
    message->setProperty ("report", report);
    // The full report travels only in this event; the library state carries only hasReport.
    emitEvent ("sor_report", juce::var (message));
    emitEvent ("sor_progress", trackToVar (*track));
    emitLibrary();

    // The samples are in memory already: playing the analysed track needs no second decode.
    if (id == currentId && loadedId != id)
        installPlaybackAudio (id, decoded.buffer, decoded.sampleRate);
}

} // namespace sorapp
