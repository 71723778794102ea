/*
 * Drives SorlinComponent's native functions as the page would, through the harness's call helper,
 * and checks each function's immediate answer, the events it sends and the state it leaves. Each
 * test adds its files first and clears the view's event log, so the expectations see only what the
 * call under test produced. Arguments are varied case by case: missing, unknown, non-finite and
 * out-of-range values. For the functions that launch the opener, the tests check exactly what the
 * fake opener received.
 */
#include "ComponentHarness.h"
#include "FakeOpener.h"
#include "LinkOut.h"
#include "StrictJson.h"

namespace
{
using sorapp::SorlinComponent;

// The immediate answer most functions give, even when they refuse or ignore their arguments; each
// call's optional result is compared against it.
const std::optional<juce::var> answeredTrue (true);

class SorlinBridgeTest : public sortest::ComponentHarness
{
protected:
    float gain() const { return component->getPlaybackGain(); }

    /** Three ready tracks t1..t3, t1 current. */
    void addThree()
    {
        component->addFiles ({ wav ("one.wav"), wav ("two.wav"), wav ("three.wav") });
        // Each header read must report before a track counts as ready, since analyze refuses a
        // track that is still loading.
        for (const auto* id : { "t1", "t2", "t3" })
            waitForStatus (id, { "ready" });
        settle();
        // Drops the add-time events so each test's expectations start from an empty log.
        view().clearRecordedEvents();
    }
};

TEST_F (SorlinBridgeTest, GetStateAnswersTheLibraryThenSendsOneTransportReport)
{
    const auto id = addAndRead (wav ("a.wav"));
    settle();
    view().clearRecordedEvents();

    // The whole library state comes back synchronously as the answer, while the transport goes out
    // separately as one event.
    const auto answer = call ("sor_getState");
    ASSERT_TRUE (answer.has_value());
    EXPECT_EQ (webhost::toStrictJson (*answer), webhost::toStrictJson (component->buildLibraryState()));
    // addAndRead's track became current, so the answer names it.
    EXPECT_EQ ((*answer)["currentId"].toString(), id);
    EXPECT_EQ (eventNames(), juce::StringArray ("sor_transport"));
}

TEST_F (SorlinBridgeTest, OpenAnswersTheNumberOfFilesChosenWhenTheDialogCloses)
{
    sorapp::AudioFileDialog::Callback pending;
    juce::File startFolder ("/unset");
    // Replaces the real dialog: the launcher records the folder it was offered and keeps the
    // callback, so the test decides when the dialog closes and with which files.
    component->setFileDialogLauncher ([&] (const juce::File& folder, sorapp::AudioFileDialog::Callback cb)
    {
        startFolder = folder;
        pending = std::move (cb);
    });

    // Cancelled: 0, nothing added, nothing sent.
    auto answer = call ("sor_open");
    EXPECT_FALSE (answer.has_value()) << "answers only when the dialog closes";
    ASSERT_TRUE (pending != nullptr);
    // The launcher was handed some start folder, so the sentinel path was overwritten.
    EXPECT_NE (startFolder, juce::File ("/unset"));

    std::optional<juce::var> later;
    // A second invocation stores a new callback in pending, and its answer is captured in later.
    view().invokeNativeFunctionForTesting ("sor_open", {}, [&] (juce::var v) { later = v; });
    // exchange empties pending before calling it, so the next invocation must store a fresh
    // callback; an empty list is the cancel case.
    std::exchange (pending, nullptr) ({});
    EXPECT_EQ (later, std::optional<juce::var> (0));
    EXPECT_TRUE (eventNames().isEmpty());
    EXPECT_TRUE (component->getTracks().empty());

    // Three chosen, one of them not audio: answers 3, adds 2, says one was skipped.
    const auto text = temp.child ("notes.txt");
    text.replaceWithText ("x");
    later.reset();
    view().invokeNativeFunctionForTesting ("sor_open", {}, [&] (juce::var v) { later = v; });
    // The answer counts the files chosen (3), not the files added (2); the text file alone
    // produces the single sor_error.
    std::exchange (pending, nullptr) ({ wav ("a.wav"), text, wav ("b.wav") });
    EXPECT_EQ (later, std::optional<juce::var> (3));
    EXPECT_EQ (component->getTracks().size(), 2u);
    EXPECT_EQ (payloads ("sor_error"), std::vector<juce::var> { juce::var ("Skipped files that are not audio.") });
}

TEST_F (SorlinBridgeTest, AnalyzeDefaultsToTheCurrentTrackAndAnswersTrueWhenRefused)
{
    // Still loading (the header job has not reported yet): refused, no event.
    component->addFiles ({ wav ("a.wav") });
    view().clearRecordedEvents();
    // While t1 is still loading, the call is refused but still answers true. An unknown id and a
    // void argument behave the same way.
    EXPECT_EQ (call ("sor_analyze", { "t1" }), answeredTrue);
    EXPECT_EQ (call ("sor_analyze", { "t404" }), answeredTrue);
    EXPECT_EQ (call ("sor_analyze", { juce::var() }), answeredTrue);
    EXPECT_TRUE (eventNames().isEmpty()) << eventNames().joinIntoString (",");

    waitForStatus ("t1", { "ready" });
    settle();
    view().clearRecordedEvents();
    // With no argument the call falls back to the current track t1. That track starts analysing
    // and reports one sor_progress event.
    EXPECT_EQ (call ("sor_analyze"), answeredTrue);
    EXPECT_EQ (status ("t1"), "analyzing");
    EXPECT_EQ (eventNames(), juce::StringArray ("sor_progress"));
    waitForStatus ("t1", { "analyzed" });
}

TEST_F (SorlinBridgeTest, SelectChangesOnlyForAnotherExistingTrack)
{
    addThree();

    // No argument, an unknown id and the already-current t1 each leave the selection unchanged and
    // send nothing.
    for (const auto& args : { juce::Array<juce::var>(), juce::Array<juce::var> { "t404" }, juce::Array<juce::var> { "t1" } })
    {
        EXPECT_EQ (call ("sor_select", args), answeredTrue);
        EXPECT_TRUE (eventNames().isEmpty()) << eventNames().joinIntoString (",");
    }

    EXPECT_EQ (call ("sor_select", { "t2" }), answeredTrue);
    EXPECT_EQ (component->getCurrentId(), "t2");
    // Only an actual change sends anything, and it sends transport, library, transport in that
    // order.
    EXPECT_EQ (eventNames(), (juce::StringArray { "sor_transport", "sor_library", "sor_transport" }));
}

TEST_F (SorlinBridgeTest, RemoveKeepsOrderAndPicksTheNextCurrentTrack)
{
    addThree();

    // Unlike analyze, remove with no argument does nothing instead of defaulting to the current
    // track.
    EXPECT_EQ (call ("sor_remove"), answeredTrue);
    EXPECT_EQ (call ("sor_remove", { "t404" }), answeredTrue);
    EXPECT_TRUE (eventNames().isEmpty());

    call ("sor_select", { "t3" });
    view().clearRecordedEvents();
    EXPECT_EQ (call ("sor_remove", { "t3" }), answeredTrue); // current and last: the one before
    EXPECT_EQ (component->getCurrentId(), "t2");
    // Removing the current track sends two transport reports before the library.
    EXPECT_EQ (eventNames(), (juce::StringArray { "sor_transport", "sor_transport", "sor_library" }));

    call ("sor_remove", { "t1" }); // not current
    EXPECT_EQ (component->getCurrentId(), "t2");
    call ("sor_remove", { "t2" }); // the only one
    EXPECT_EQ (component->getCurrentId(), "");
    EXPECT_TRUE (component->getTracks().empty());

    component->addFiles ({ wav ("four.wav") });
    EXPECT_EQ (component->getTracks().back()->id, "t4"); // never reused
}

TEST_F (SorlinBridgeTest, VolumeIsClampedAndNonFiniteValuesChangeNothing)
{
    // Gives the expected gain for a volume at 0 dB, so each case compares against the component's
    // own mapping.
    const auto level = [] (float v) { return SorlinComponent::playbackGainFor (v, 0.0); };
    // The starting gain, before any sor_volume call.
    EXPECT_FLOAT_EQ (gain(), 0.64f);

    struct Case
    {
        juce::Array<juce::var> args;
        float expectedVolume;
    };

    // The cases run in order, and each depends on the one before. No argument, or a "nan", "inf"
    // or "-inf" string, keeps the previous 0.25. Numbers clamp into 0..1, so 1.7 and 1.0e300 give
    // 1 and -0.2 gives 0. The string "0.75" reads as 0.75, and "loud" reads as 0.
    const Case cases[] {
        { { 0.5 }, 0.5f },   { { 1.7 }, 1.0f },     { { -0.2 }, 0.0f },  { { 0.25 }, 0.25f },
        { {}, 0.25f },        { { "nan" }, 0.25f },  { { "inf" }, 0.25f }, { { "-inf" }, 0.25f },
        { { 1.0e300 }, 1.0f }, { { "0.75" }, 0.75f }, { { "loud" }, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (webhost::toStrictJson (c.args));
        EXPECT_EQ (call ("sor_volume", c.args), answeredTrue);
        EXPECT_EQ (gain(), level (c.expectedVolume));
    }

    // Changing the volume sends no events.
    EXPECT_TRUE (eventNames().isEmpty());
}

TEST_F (SorlinBridgeTest, GainIsClampedToMinus30To12AndNonFiniteGivesZero)
{
    // A volume of 1 isolates the gain term of playbackGainFor.
    call ("sor_volume", { 1.0 });
    const auto level = [] (double db) { return SorlinComponent::playbackGainFor (1.0f, db); };

    struct Case
    {
        juce::Array<juce::var> args;
        double expectedDb;
    };

    // These cases also run in order. Gain clamps into -30..12 dB, so -45 gives -30 and 20 gives
    // 12. No argument keeps the previous -3, but a non-finite string resets to 0 dB instead of
    // keeping it. The repeated -3 restores a non-zero gain before the "inf" case, so that reset is
    // visible.
    const Case cases[] {
        { { 6.0 }, 6.0 },    { { -45.0 }, -30.0 }, { { 20.0 }, 12.0 }, { { -3.0 }, -3.0 },
        { {}, -3.0 },        { { "nan" }, 0.0 },   { { -3.0 }, -3.0 }, { { "inf" }, 0.0 },
        { { "-inf" }, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (webhost::toStrictJson (c.args));
        EXPECT_EQ (call ("sor_gain", c.args), answeredTrue);
        EXPECT_EQ (gain(), level (c.expectedDb));
    }

    EXPECT_TRUE (eventNames().isEmpty());
}

TEST_F (SorlinBridgeTest, SeekIsClampedAndAlwaysReportsTheTransport)
{
    const auto id = addAndRead (wav ("a.wav", 2, 44100));
    settle();
    view().clearRecordedEvents();

    // Nothing loaded: no seek, one report.
    EXPECT_EQ (call ("sor_seek", { 0.5 }), answeredTrue);
    EXPECT_EQ (eventNames(), juce::StringArray ("sor_transport"));
    // With nothing handed to playback, the reported position stays 0 even though 0.5 was asked
    // for.
    EXPECT_EQ ((double) payloads ("sor_transport").back()["position"], 0.0);

    analyse (id); // hands the audio to playback
    settle();

    struct Case
    {
        juce::Array<juce::var> args;
        double expected;
    };

    // Positions clamp into 0..1, so -3 gives 0 and 99 gives 1. Missing or non-finite arguments
    // keep the last value. The 0.5 just before the no-argument case resets it from 1, so those
    // later cases all expect 0.5.
    const Case cases[] {
        { { 0.5 }, 0.5 },    { { -3.0 }, 0.0 }, { { 0.25 }, 0.25 }, { { 99.0 }, 1.0 }, { { 0.5 }, 0.5 },
        { {}, 0.5 },         { { "nan" }, 0.5 }, { { "inf" }, 0.5 }, { { "-inf" }, 0.5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (webhost::toStrictJson (c.args));
        view().clearRecordedEvents();
        EXPECT_EQ (call ("sor_seek", c.args), answeredTrue);
        // Every case, including the ignored ones, must send exactly one transport report. ASSERT
        // ends the test before the next line reads a payload that is not there.
        ASSERT_EQ (eventNames(), juce::StringArray ("sor_transport"));
        EXPECT_NEAR ((double) payloads ("sor_transport").back()["position"], c.expected, 1e-4);
    }
}

TEST_F (SorlinBridgeTest, RevealHandsTheFolderToTheOpenerAsOneInertArgument)
{
    // Captures what the component launches, so the test can read the arguments or check that
    // nothing ran.
    sortest::FakeOpener opener;
    const auto marker = temp.child ("ran");
    // The folder name holds quotes and a command substitution that would create marker if a shell
    // evaluated it.
    const auto folder = temp.child ("it's \"$(touch " + marker.getFullPathName() + ")\"");
    ASSERT_TRUE (folder.createDirectory());
    const auto file = sortest::writeWav (folder.getChildFile ("a.wav"));

    // An unknown id still answers true and launches nothing.
    EXPECT_EQ (call ("sor_reveal", { "t404" }), answeredTrue);
    EXPECT_FALSE (opener.ranWithin (200));

    component->addFiles ({ file });
    EXPECT_EQ (call ("sor_reveal"), answeredTrue); // the current track
    // The opener gets exactly one argument, the folder's full path, and marker is still absent, so
    // the name was not evaluated.
    EXPECT_EQ (opener.waitForArguments(), juce::StringArray (folder.getFullPathName()));
    EXPECT_FALSE (marker.exists());
}

TEST_F (SorlinBridgeTest, OpenUrlOpensOnlyTheMakersSite)
{
    // The one accepted form: https, the www host, then a path.
    const juce::String site = juce::String ("https://www.") + webhost::makerSiteHost + "/master";

    // The refused forms are no argument, plain http, the host used as the prefix of a longer host,
    // and the host placed before an @ so that a different host follows.
    for (const auto& refused : { juce::Array<juce::var>(), juce::Array<juce::var> { "http://" + juce::String (webhost::makerSiteHost) },
                                 juce::Array<juce::var> { "https://" + juce::String (webhost::makerSiteHost) + ".evil.example/" },
                                 juce::Array<juce::var> { "https://" + juce::String (webhost::makerSiteHost) + "@evil.example/" } })
    {
        sortest::FakeOpener opener;
        // A refusal answers false, unlike the other functions' constant true.
        EXPECT_EQ (call ("sor_openUrl", refused), std::optional<juce::var> (false));
        EXPECT_FALSE (opener.ranWithin (100));
    }

    sortest::FakeOpener opener;
    EXPECT_EQ (call ("sor_openUrl", { site }), answeredTrue);
    // The accepted URL reaches the opener unchanged as its only argument.
    EXPECT_EQ (opener.waitForArguments(), juce::StringArray (site));
    EXPECT_TRUE (eventNames().isEmpty());
}

} // namespace
