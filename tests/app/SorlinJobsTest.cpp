#include "ComponentHarness.h"
#include "StrictJson.h"
#include "analysis/Cancellation.h"
#include "decode/CountedLengths.h"
#include "decode/FfmpegAudioReader.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace sorapp
{
/** Delivers job messages the way the pool never would (late, for an old generation). */
struct SorlinComponentTestAccess
{
    static void progress (SorlinComponent& c, const juce::String& id, int generation, double value)
    {
        c.applyProgress (id, generation, value, "Dynamics");
    }

    static void result (SorlinComponent& c, const juce::String& id, int generation)
    {
        DecodedAudio decoded;
        decoded.buffer = std::make_shared<juce::AudioBuffer<float>> (2, 480);
        decoded.buffer->clear();
        decoded.sampleRate = 48000.0;
        decoded.numChannels = 2;
        c.applyAnalysisResult (id, generation, decoded, juce::var ("stale"), {});
    }
};
} // namespace sorapp

namespace
{
const juce::String couldNotRead ("This file could not be read. Try WAV, AIFF, MP3, FLAC or M4A.");

class SorlinJobsTest : public sortest::ComponentHarness
{
protected:
    /** The sor_progress payloads for one track, in order. */
    std::vector<juce::var> progressOf (const juce::String& id) const
    {
        std::vector<juce::var> found;
        for (const auto& p : payloads ("sor_progress"))
            if (p["id"].toString() == id)
                found.push_back (p);
        return found;
    }

    /** Cuts a file to its first `bytes` bytes. */
    static juce::File truncate (const juce::File& file, juce::int64 bytes)
    {
        juce::MemoryBlock data;
        file.loadFileAsData (data);
        data.setSize ((size_t) bytes);
        file.replaceWithData (data.getData(), data.getSize());
        return file;
    }
};

TEST_F (SorlinJobsTest, ValidFileFromLoadingToAnalyzedWithProgressOnBothScales)
{
    // Three decode blocks of 262144 samples: reading posts at about 0.19, 0.35 and then 0.4.
    const auto id = addAndRead (wav ("long.wav", 1, 600000));

    ASSERT_EQ (status (id), "ready");
    EXPECT_EQ (track (id)->sampleRate, 44100.0);
    EXPECT_EQ (track (id)->channels, 1);
    EXPECT_NEAR (track (id)->duration, 600000 / 44100.0, 1e-9);
    EXPECT_TRUE (track (id)->stage.isEmpty());

    view().clearRecordedEvents();
    analyse (id);
    ASSERT_EQ (status (id), "analyzed");

    const auto progress = progressOf (id);
    ASSERT_GE (progress.size(), 4u);

    EXPECT_EQ (progress.front()["status"].toString(), "analyzing");
    EXPECT_EQ ((double) progress.front()["progress"], 0.0);
    EXPECT_EQ (progress.front()["stage"].toString(), "Reading file");
    EXPECT_EQ ((int) progress.front()["generation"], 1);

    std::vector<double> reading;
    juce::StringArray stages;
    for (size_t i = 1; i + 1 < progress.size(); ++i)
    {
        const auto stage = progress[i]["stage"].toString();
        if (stage == "Reading file")
            reading.push_back ((double) progress[i]["progress"]);
        else
            stages.add (stage);
    }

    ASSERT_EQ (reading.size(), 3u);
    EXPECT_NEAR (reading[0], 0.02 + 0.38 * 262144 / 600000.0, 1e-12);
    EXPECT_NEAR (reading[1], 0.02 + 0.38 * 524288 / 600000.0, 1e-12);
    EXPECT_DOUBLE_EQ (reading[2], 0.4);
    EXPECT_EQ (stages, (juce::StringArray { "Scanning peaks", "True peak", "Integrated loudness", "Loudness over time",
                                            "Dynamics", "Stereo image", "Spectral balance", "Done" }));

    double last = -1.0;
    for (size_t i = 0; i + 1 < progress.size(); ++i)
    {
        EXPECT_GT ((double) progress[i]["progress"], last);
        last = (double) progress[i]["progress"];
    }

    const auto& final = progress.back();
    EXPECT_EQ (final["status"].toString(), "analyzed");
    EXPECT_EQ ((double) final["progress"], 1.0);
    EXPECT_EQ (final["stage"].toString(), "");
    EXPECT_TRUE ((bool) final["hasReport"]);

    // The report comes first, then the track, then the library; the buffer then goes to playback.
    auto names = eventNames();
    names.removeString ("sor_transport");
    const auto reportAt = names.indexOf ("sor_report");
    ASSERT_GE (reportAt, 0);
    EXPECT_EQ (names[reportAt + 1], "sor_progress");
    EXPECT_EQ (names[reportAt + 2], "sor_library");

    const auto report = payloads ("sor_report").front();
    EXPECT_EQ (report["id"].toString(), id);
    EXPECT_EQ ((int) report["report"]["channels"], 1);
    EXPECT_EQ ((juce::int64) report["report"]["numSamples"], 600000);
}

TEST_F (SorlinJobsTest, StatusMachineOnGeneratedFixtures)
{
    struct Fixture
    {
        const char* name;
        std::function<juce::File()> make;
        const char* afterHeader;
        const char* afterAnalysis; // empty: the analysis is refused without an event
        int channels;
    };

    const auto text = [this]
    {
        auto f = temp.child ("notes.wav");
        f.replaceWithText ("These are not the samples you are looking for.\n");
        return f;
    };

    const Fixture fixtures[] {
        { "stereo", [this] { return wav ("stereo.wav", 2); }, "ready", "analyzed", 2 },
        { "mono", [this] { return wav ("mono.wav", 1); }, "ready", "analyzed", 1 },
        { "six channels", [this] { return wav ("six.wav", 6); }, "ready", "analyzed", 6 },
        { "header only", [this] { return wav ("empty.wav", 2, 0); }, "error", "", 0 },
        { "truncated", [this] { return truncate (wav ("cut.wav", 2, 44100), 20000); }, "error", "", 0 },
        { "text named .wav", text, "error", "", 0 },
    };

    for (const auto& f : fixtures)
    {
        SCOPED_TRACE (f.name);
        const auto id = addAndRead (f.make());
        ASSERT_EQ (status (id), f.afterHeader);

        if (juce::String (f.afterHeader) == "error")
        {
            EXPECT_EQ (track (id)->error, couldNotRead);
            EXPECT_EQ (track (id)->stage, "Reading file"); // left as it was
            EXPECT_EQ (track (id)->duration, 0.0);
        }

        view().clearRecordedEvents();
        call ("sor_analyze", { id });

        if (juce::String (f.afterAnalysis).isEmpty())
        {
            settle();
            EXPECT_TRUE (eventNames().isEmpty()) << eventNames().joinIntoString (",");
            EXPECT_EQ (track (id)->generation, 0);
            continue;
        }

        waitForStatus (id, { "analyzed", "error" });
        EXPECT_EQ (status (id), f.afterAnalysis);
        EXPECT_EQ (track (id)->channels, f.channels);
        EXPECT_EQ ((int) track (id)->report["channels"], f.channels);
        EXPECT_EQ (track (id)->generation, 1);
    }
}

TEST_F (SorlinJobsTest, AFileThatFailsMidwayIsAnErrorNotAReportOfSilence)
{
    // The header promises the whole stream; the frames stop halfway.
    const auto flac = temp.child ("cut.flac");
    const auto source = wav ("source.wav", 2, 44100 * 4);
    juce::ChildProcess encoder;
    ASSERT_TRUE (encoder.start (juce::StringArray { "ffmpeg", "-v", "error", "-y", "-i", source.getFullPathName(),
                                                    "-c:a", "flac", flac.getFullPathName() }));
    encoder.waitForProcessToFinish (20000);
    truncate (flac, flac.getSize() / 2);

    const auto id = addAndRead (flac);
    ASSERT_EQ (status (id), "ready");
    const auto duration = track (id)->duration;

    analyse (id);
    EXPECT_EQ (status (id), "error");
    EXPECT_EQ (track (id)->error, couldNotRead);
    EXPECT_TRUE (track (id)->report.isVoid());
    EXPECT_EQ (track (id)->duration, duration); // header values stay
    EXPECT_TRUE (payloads ("sor_report").empty());

    // A track whose analysis failed, but whose header was read, may be analysed again.
    view().clearRecordedEvents();
    call ("sor_analyze", { id });
    EXPECT_EQ (status (id), "analyzing");
    EXPECT_EQ (track (id)->generation, 2);
    waitForStatus (id, { "analyzed", "error" });
}

TEST_F (SorlinJobsTest, StaleMessagesAreDropped)
{
    const auto id = addAndRead (wav ("a.wav"));
    analyse (id);
    ASSERT_EQ (status (id), "analyzed");
    ASSERT_EQ (track (id)->generation, 1);
    const auto report = track (id)->report;

    view().clearRecordedEvents();
    sorapp::SorlinComponentTestAccess::result (*component, id, 0);      // an older generation
    sorapp::SorlinComponentTestAccess::progress (*component, id, 0, 0.5);
    sorapp::SorlinComponentTestAccess::progress (*component, id, 1, 0.5); // right generation, not analysing
    sorapp::SorlinComponentTestAccess::result (*component, "t99", 1);   // no such track

    EXPECT_TRUE (eventNames().isEmpty()) << eventNames().joinIntoString (",");
    EXPECT_EQ (status (id), "analyzed");
    EXPECT_EQ ((double) track (id)->progress, 1.0);
    EXPECT_EQ (webhost::toStrictJson (track (id)->report), webhost::toStrictJson (report));
}

TEST_F (SorlinJobsTest, RemovingATrackWhileItIsAnalysedDropsEverythingItsJobSends)
{
    const auto keep = addAndRead (wav ("keep.wav"));
    const auto id = addAndRead (wav ("gone.wav", 2, 200000));

    call ("sor_analyze", { id });
    ASSERT_EQ (status (id), "analyzing");
    call ("sor_remove", { id });
    view().clearRecordedEvents();

    settle();
    for (const auto& e : events())
        EXPECT_FALSE (e.json.contains ("\"" + id + "\"")) << e.name.toString() << " " << e.json;

    EXPECT_EQ (track (id), nullptr);
    EXPECT_EQ (component->getCurrentId(), keep);
}

TEST_F (SorlinJobsTest, AnalysisIsRefusedWhileRunningThenRunsAgainAsGenerationTwo)
{
    const auto id = addAndRead (wav ("a.wav"));

    call ("sor_analyze", { id });
    const auto answer = call ("sor_analyze", { id });
    EXPECT_EQ (answer, std::optional<juce::var> (true));
    EXPECT_EQ (track (id)->generation, 1);

    waitForStatus (id, { "analyzed" });
    settle();

    auto starts = 0;
    for (const auto& p : progressOf (id))
        starts += (double) p["progress"] == 0.0 ? 1 : 0;
    EXPECT_EQ (starts, 1);
    EXPECT_EQ (payloads ("sor_report").size(), 1u);

    view().clearRecordedEvents();
    analyse (id);
    EXPECT_EQ (status (id), "analyzed");
    EXPECT_EQ (track (id)->generation, 2);
    EXPECT_EQ ((int) progressOf (id).back()["generation"], 2);
    EXPECT_EQ (payloads ("sor_report").size(), 1u);
}

TEST_F (SorlinJobsTest, AnalysedCurrentTrackPlaysWithoutASecondDecode)
{
    const auto id = addAndRead (wav ("a.wav", 2, 44100));
    ASSERT_EQ (component->getCurrentId(), id);
    const auto before = sorapp::SorlinComponent::getDecodeCount();

    analyse (id);
    settle();
    EXPECT_EQ (sorapp::SorlinComponent::getDecodeCount(), before + 1);

    // The hand-over already loaded the audio: the transport reports its length.
    const auto transport = payloads ("sor_transport");
    ASSERT_FALSE (transport.empty());
    EXPECT_NEAR ((double) transport.back()["duration"], 1.0, 1e-3);

    view().clearRecordedEvents();
    call ("sor_play", { true });
    EXPECT_TRUE ((bool) payloads ("sor_transport").back()["playing"]);
    settle();
    EXPECT_EQ (sorapp::SorlinComponent::getDecodeCount(), before + 1);
    call ("sor_play", { false });
}

/** Holds an analysis at the third block of one stage until the close raises the component's exit
    flag. Armed on the message thread before the analysis is queued; the pool's thread reads it. */
struct StageHold
{
    int stageCount = 0;                       // SorlinComponent::getAnalysisStageCount() in that stage
    sorapp::SharedExitFlag exit;
    int blocksInStage = 0;                    // the pool's thread only
    std::atomic<std::uint64_t> heldAt { 0 };  // the block count where it held; 0 before
};

StageHold stageHold;

void holdAtThirdBlockOfTheStage (std::uint64_t blocksReached)
{
    if (stageHold.heldAt != 0 || sorapp::SorlinComponent::getAnalysisStageCount() != stageHold.stageCount
        || ++stageHold.blocksInStage < 3)
        return;

    stageHold.heldAt = blocksReached;

    // The close releases it; the limit only bounds a hang.
    for (int waitedMs = 0; ! stageHold.exit->isRaised() && waitedMs < bmtest::hangLimitMs; ++waitedMs)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

/** Sets the analyses' block observer for its lifetime. */
struct BlockObserverScope
{
    explicit BlockObserverScope (sor::BlockObserver observer) { sor::setBlockObserver (observer); }
    ~BlockObserverScope() { sor::setBlockObserver (nullptr); }
};

// Closing during an analysis does not wait for the stage it is in to end: the job gives up at its next
// poll of the exit flag. Each stage that reads the samples is held at its third block until the close
// has raised the flag, so the close comes at a known point however loaded the machine, and is then
// counted in blocks reached after it: at most the one it was in. A job that polled only between stages
// would run the rest of the stage (a dozen blocks of this file, thousands of a two-hour one) while the
// close holds the message thread.
TEST_F (SorlinJobsTest, ClosingDuringAnAnalysisEndsPromptly)
{
    // Twenty seconds of stereo: fifteen blocks per channel in each stage.
    const auto file = wav ("long.wav", 2, 48000 * 20, 48000.0);

    struct Stage
    {
        const char* name;
        int number; // its place among the stages begun
    };

    for (const auto& stage : { Stage { "Scanning peaks", 1 }, Stage { "True peak", 2 },
                               Stage { "Integrated loudness", 3 }, Stage { "Spectral balance", 7 } })
    {
        SCOPED_TRACE (stage.name);
        makeComponent();
        const auto id = addAndRead (file);
        ASSERT_EQ (status (id), "ready");

        stageHold.stageCount = sorapp::SorlinComponent::getAnalysisStageCount() + stage.number;
        stageHold.blocksInStage = 0;
        stageHold.heldAt = 0;
        stageHold.exit = component->getExitFlag();
        const BlockObserverScope observing (holdAtThirdBlockOfTheStage);

        call ("sor_analyze", { id });
        ASSERT_TRUE (sortest::pumpUntil ([&] { return stageHold.heldAt != 0 || status (id) != "analyzing"; }));
        ASSERT_NE (stageHold.heldAt, 0u) << "the analysis ended as " << status (id) << " without reaching the block";
        ASSERT_TRUE (sortest::pumpUntil ([&] { return track (id)->stage == stage.name; })) << track (id)->stage;

        component.reset();
        EXPECT_LE (sor::getBlocksReached() - stageHold.heldAt, 1u) << "the analysis went on after the close";
    }

    sortest::pumpFor (50); // whatever the jobs posted finds no component
}

TEST_F (SorlinJobsTest, QuittingDuringTheHeaderReadOfALongStreamDoesNotWaitForItsCount)
{
    // An hour of ADTS AAC, which states no length, so its header read decodes it whole to count
    // it. ADTS frames stand alone: ten seconds repeated make a valid long stream.
    const auto piece = temp.child ("piece.aac");
    juce::ChildProcess encoder;
    ASSERT_TRUE (encoder.start (juce::StringArray { "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                    "sine=frequency=440:sample_rate=22050:duration=10", "-c:a", "aac",
                                                    "-b:a", "24k", "-f", "adts", piece.getFullPathName() }));
    encoder.waitForProcessToFinish (30000);

    juce::MemoryBlock pieceBytes, hour;
    ASSERT_TRUE (piece.loadFileAsData (pieceBytes));
    for (int i = 0; i < 360; ++i)
        hour.append (pieceBytes.getData(), pieceBytes.getSize());
    const auto file = temp.child ("hour.aac");
    ASSERT_TRUE (file.replaceWithData (hour.getData(), hour.getSize()));

    const auto countsBefore = sorapp::FfmpegAudioReader::getWholeStreamCounts();
    component->addFiles ({ file });
    sortest::pumpUntil ([&] { return sorapp::FfmpegAudioReader::getWholeStreamCounts() > countsBefore; });
    ASSERT_GT (sorapp::FfmpegAudioReader::getWholeStreamCounts(), countsBefore);

    component.reset();

    // A count that ran to its end would be remembered for the file.
    const auto stream = sorapp::RegularFileInputStream::open (file);
    ASSERT_NE (stream, nullptr);
    EXPECT_FALSE (sorapp::CountedLengths::find ({ stream->getIdentity(), (int) sorapp::FfmpegStreamKind::mp4AdtsCaf })
                      .has_value());

    sortest::pumpFor (50);
}

} // namespace
