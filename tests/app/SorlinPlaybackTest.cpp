#include "ComponentHarness.h"

namespace
{
using sorapp::SorlinComponent;

const juce::String noOutput ("No audio output found. Check your sound settings and try again.");

class SorlinPlaybackTest : public sortest::ComponentHarness
{
protected:
    juce::var lastTransport() const
    {
        const auto all = payloads ("sor_transport");
        return all.empty() ? juce::var() : all.back();
    }

    bool waitForTransport (const std::function<bool (const juce::var&)>& wanted, int timeoutMs = bmtest::hangLimitMs)
    {
        return sortest::pumpUntil ([&]
        {
            for (const auto& p : payloads ("sor_transport"))
                if (wanted (p))
                    return true;
            return false;
        }, timeoutMs);
    }

    /** A ready, loaded (analysed) current track of the given length. */
    juce::String loadedTrack (const juce::String& name, int numChannels = 2, int numSamples = 44100)
    {
        const auto id = addAndRead (wav (name, numChannels, numSamples));
        analyse (id);
        settle();
        view().clearRecordedEvents();
        return id;
    }
};

TEST (PlaybackGain, FollowsTheVolumeAndGainLaw)
{
    struct Case
    {
        float volume;
        double gainDb;
        float expected;
        float tolerance;
    };

    const Case cases[] {
        { 0.8f, 0.0, 0.64f, 1e-6f },  { 1.0f, 6.0, 1.9953f, 1e-4f }, { 1.0f, -30.0, 0.031623f, 1e-6f },
        { 0.5f, 12.0, 0.99526f, 1e-5f }, { 0.0f, 12.0, 0.0f, 0.0f },  { 1.0f, -100.0, 0.0f, 0.0f },
        { 1.0f, -99.0, 1.122e-5f, 1e-8f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.volume) + " " + juce::String (c.gainDb));
        EXPECT_NEAR (SorlinComponent::playbackGainFor (c.volume, c.gainDb), c.expected, c.tolerance);
    }
}

TEST_F (SorlinPlaybackTest, PlayLoadsTheTrackFirstAndStartsWhenItArrives)
{
    const auto id = addAndRead (wav ("a.wav", 2, 44100));
    settle();
    view().clearRecordedEvents();
    const auto decodes = SorlinComponent::getDecodeCount();

    EXPECT_EQ (call ("sor_play", { true }), std::optional<juce::var> (true));
    EXPECT_TRUE (payloads ("sor_transport").empty()) << "no report until the audio is installed";

    ASSERT_TRUE (waitForTransport ([&] (const juce::var& t) { return (bool) t["playing"] && t["currentId"].toString() == id; }));
    EXPECT_NEAR ((double) lastTransport()["duration"], 1.0, 1e-3);
    EXPECT_EQ (SorlinComponent::getDecodeCount(), decodes + 1);
    EXPECT_TRUE (sortest::pumpUntil ([&] { return output->peak[0] > 0.1f; }));

    EXPECT_EQ (call ("sor_play"), std::optional<juce::var> (true)); // no argument pauses
    EXPECT_FALSE ((bool) lastTransport()["playing"]);
}

TEST_F (SorlinPlaybackTest, PlayNearTheEndRestartsOnlyWithinFiftyMilliseconds)
{
    loadedTrack ("a.wav");

    struct Case
    {
        double beforeEnd;
        bool restarts;
    };

    for (const auto c : { Case { 0.04, true }, Case { 0.06, false } })
    {
        SCOPED_TRACE (c.beforeEnd);
        call ("sor_play", { false });
        call ("sor_seek", { 1.0 - c.beforeEnd });
        view().clearRecordedEvents();

        call ("sor_play", { true });
        const auto report = lastTransport();
        ASSERT_TRUE ((bool) report["playing"]);

        if (c.restarts)
            EXPECT_LT ((double) report["position"], 0.05);
        else
            EXPECT_GT ((double) report["position"], 1.0 - c.beforeEnd - 0.01);
    }

    call ("sor_play", { false });
}

TEST_F (SorlinPlaybackTest, PlayingToTheEndSendsOneLastReportAtPositionZero)
{
    loadedTrack ("short.wav", 2, 6615); // 0.15 s
    call ("sor_play", { true });

    ASSERT_TRUE (waitForTransport ([] (const juce::var& t) { return ! (bool) t["playing"]; }));
    sortest::pumpFor (150); // the timer keeps quiet once stopped

    const auto reports = payloads ("sor_transport");
    ASSERT_GE (reports.size(), 2u);
    EXPECT_TRUE ((bool) reports.front()["playing"]);
    EXPECT_FALSE ((bool) reports.back()["playing"]);
    EXPECT_EQ ((double) reports.back()["position"], 0.0);
    EXPECT_TRUE ((bool) reports[reports.size() - 2]["playing"]) << "exactly one stopped report";
}

TEST_F (SorlinPlaybackTest, MonoIsPlayedOnBothChannels)
{
    loadedTrack ("mono.wav", 1);
    call ("sor_volume", { 1.0 });
    output->reset();
    call ("sor_play", { true });

    ASSERT_TRUE (sortest::pumpUntil ([&] { return output->peak[0] > 0.2f && output->peak[1] > 0.2f; }));
    EXPECT_NEAR (output->peak[0].load(), output->peak[1].load(), 1e-6f);
    call ("sor_play", { false });
}

TEST_F (SorlinPlaybackTest, NonFiniteControlsNeverReachTheOutput)
{
    loadedTrack ("a.wav", 2, 44100 * 2);
    call ("sor_play", { true });

    for (const auto* bad : { "nan", "inf", "-inf" })
    {
        call ("sor_volume", { bad });
        call ("sor_gain", { bad });
        call ("sor_seek", { bad });
    }

    // What the output made after the controls: ten blocks (100 ms of audio), counted, however long
    // a loaded machine takes to make them.
    output->reset();
    const int before = output->blocks.load();
    ASSERT_TRUE (sortest::pumpUntil ([&] { return output->blocks.load() >= before + 10; }));
    EXPECT_FALSE (output->sawNonFinite.load());
    EXPECT_GT (output->peak[0].load(), 0.1f);
    EXPECT_TRUE ((bool) lastTransport()["playing"]);
    call ("sor_play", { false });
}

TEST_F (SorlinPlaybackTest, ChangingTracksWhilePlayingPlaysTheNewOneFromItsStart)
{
    component->addFiles ({ wav ("one.wav", 2, 44100 * 2), wav ("two.wav", 2, 44100 * 2) });
    waitForStatus ("t1", { "ready" });
    waitForStatus ("t2", { "ready" });
    settle();

    call ("sor_play", { true });
    ASSERT_TRUE (waitForTransport ([] (const juce::var& t) { return (bool) t["playing"] && t["currentId"].toString() == "t1"; }));
    sortest::pumpFor (100);

    view().clearRecordedEvents();
    call ("sor_select", { "t2" });
    EXPECT_EQ (eventNames(), (juce::StringArray { "sor_transport", "sor_library", "sor_transport" }));
    EXPECT_FALSE ((bool) lastTransport()["playing"]);

    ASSERT_TRUE (waitForTransport ([] (const juce::var& t) { return (bool) t["playing"] && t["currentId"].toString() == "t2"; }));
    for (const auto& t : payloads ("sor_transport"))
        if ((bool) t["playing"])
        {
            EXPECT_LT ((double) t["position"], 0.1); // from its start
            break;
        }

    // Paused: a change of track does not start anything.
    call ("sor_play", { false });
    call ("sor_select", { "t1" });
    view().clearRecordedEvents();
    sortest::pumpFor (300);
    for (const auto& t : payloads ("sor_transport"))
        EXPECT_FALSE ((bool) t["playing"]);
}

TEST_F (SorlinPlaybackTest, RemovingThePlayingTrackStopsAndLoadsTheNextWithoutPlaying)
{
    component->addFiles ({ wav ("one.wav", 2, 44100 * 2), wav ("two.wav", 2, 44100 * 2) });
    waitForStatus ("t1", { "ready" });
    waitForStatus ("t2", { "ready" });
    call ("sor_play", { true });
    ASSERT_TRUE (waitForTransport ([] (const juce::var& t) { return (bool) t["playing"]; }));

    call ("sor_remove", { "t1" });
    EXPECT_EQ (component->getCurrentId(), "t2");
    view().clearRecordedEvents();

    // The next track is loaded (its length is reported) but does not play.
    ASSERT_TRUE (waitForTransport ([] (const juce::var& t) { return std::abs ((double) t["duration"] - 2.0) < 1e-3; }));
    sortest::pumpFor (100);
    for (const auto& t : payloads ("sor_transport"))
        EXPECT_FALSE ((bool) t["playing"]);
}

TEST_F (SorlinPlaybackTest, WithoutAnOutputEveryPlayRequestSendsOneError)
{
    struct Case
    {
        const char* name;
        bool hasDevice, failOpen;
    };

    for (const auto c : { Case { "no device", false, false }, Case { "device refuses to open", true, true } })
    {
        SCOPED_TRACE (c.name);
        output->hasDevice = c.hasDevice;
        output->failOpen = c.failOpen;
        makeComponent();
        const auto id = addAndRead (wav ("a.wav"));
        settle();

        for (int request = 1; request <= 2; ++request)
        {
            view().clearRecordedEvents();
            EXPECT_EQ (call ("sor_play", { true }), std::optional<juce::var> (true));
            EXPECT_EQ (eventNames(), (juce::StringArray { "sor_error", "sor_transport" }));
            EXPECT_EQ (payloads ("sor_error"), std::vector<juce::var> { juce::var (noOutput) });
            EXPECT_FALSE (component->isAudioAvailable());
        }

        EXPECT_EQ (component->getCurrentId(), id);
    }

    // The output appears: the next request opens it and plays.
    output->hasDevice = true;
    output->failOpen = false;
    view().clearRecordedEvents();
    call ("sor_play", { true });
    EXPECT_TRUE (payloads ("sor_error").empty());
    EXPECT_TRUE (waitForTransport ([] (const juce::var& t) { return (bool) t["playing"]; }));
    EXPECT_TRUE (component->isAudioAvailable());
    call ("sor_play", { false });
}

} // namespace
