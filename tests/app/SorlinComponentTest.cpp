/*
 * Tests SorlinComponent directly, built with the recording backend so that every event it sends
 * lands in the web view's log. The fixture makes the component visible and clears the log; helpers
 * read event names, the latest event of a name, and payloads parsed as the page would. The tests
 * cover the empty state and how adding, skipping, selecting and removing tracks change ids and
 * event order. They also check JSON escaping of odd names, names that are not UTF-8, and the
 * replay of an error sentence on the page's first sor_getState. The rest covers drag and drop,
 * native function registration, sor_open through a zenity script on PATH, and a shutdown that
 * waits for running pool jobs.
 */
#include "SorlinComponent.h"
#include "StrictJson.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cstdio>

#include <atomic>
#include <cstring>

namespace
{
using sorapp::SorlinComponent;

// The sentence sent when no file in a batch could be added.
const juce::String notAudio ("That is not an audio file. Try WAV, AIFF, MP3, FLAC or M4A.");
// The sentence sent when at least one file in a batch was added and others were skipped.
const juce::String someSkipped ("Skipped files that are not audio.");

class SorlinComponentTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // With the recording backend, the view keeps each sent event, with its name, payload and
        // JSON text, for the tests to read.
        component = std::make_unique<SorlinComponent> (SorlinComponent::Backend::recording);
        component->setVisible (true); // as the window's content is; hidden views send nothing
        // Discards anything sent during construction.
        view().clearRecordedEvents();
    }

    sorapp::SorlinWebView& view() const { return *component->getWebView(); }

    juce::StringArray eventNames() const
    {
        juce::StringArray names;
        // Names in the order they were sent.
        for (const auto& e : view().getRecordedEvents())
            names.add (e.name.toString());
        return names;
    }

    const webhost::WebBrowserComponent::RecordedEvent& lastEvent (const juce::String& name) const
    {
        const auto& events = view().getRecordedEvents();
        // Searches from the end, so the latest event of that name wins.
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->name.toString() == name)
                return *it;

        // Throwing makes a missing event fail the test instead of returning an arbitrary one.
        throw std::runtime_error ("no such event");
    }

    juce::StringArray trackIds() const
    {
        juce::StringArray ids;
        for (const auto& t : component->getTracks())
            ids.add (t->id);
        return ids;
    }

    // Writes a real WAV file into the temp folder and returns it.
    juce::File wav (const juce::String& name) const { return sortest::writeWav (temp.child (name)); }

    /** Calls a native function as the page would and returns its immediate answer, if any. */
    std::optional<juce::var> call (const char* name, const juce::Array<juce::var>& args = {})
    {
        std::optional<juce::var> answer;
        // invoke returns false for an unregistered name. The answer stays empty when a function
        // answers later through its callback.
        EXPECT_TRUE (view().invokeNativeFunctionForTesting (name, args, [&] (juce::var v) { answer = v; })) << name;
        return answer;
    }

    /** An event's payload as the page parses it (bare strings and booleans included). */
    static juce::var parsed (const webhost::WebBrowserComponent::RecordedEvent& event)
    {
        // Parses the raw JSON text, so a payload that is a bare string compares equal to a string
        // var.
        return juce::JSON::fromString (event.json);
    }

    sortest::TempFolder temp;
    std::unique_ptr<SorlinComponent> component;
};

TEST_F (SorlinComponentTest, EmptyLibraryState)
{
    // Keys come out in a fixed order, so the whole JSON text can be compared as one string.
    const auto json = webhost::toStrictJson (component->buildLibraryState());
    // The audio flag depends on whether the machine has an audio device, so it is read rather than
    // fixed.
    const auto audio = component->isAudioAvailable() ? "true" : "false";
    EXPECT_EQ (json, juce::String (R"({"tracks":[],"currentId":"","canReveal":true,"audio":)") + audio + "}");
    EXPECT_EQ (component->getWidth(), 1448);
    EXPECT_EQ (component->getHeight(), 968);
}

TEST_F (SorlinComponentTest, AddingTwoFilesSelectsTheFirstThenSendsTheLibrary)
{
    component->addFiles ({ wav ("a.wav"), wav ("B.WAV") });

    // Two files give two transport and library pairs, with the first file made current before any
    // library event.
    EXPECT_EQ (eventNames(), (juce::StringArray { "sor_transport", "sor_library", "sor_transport", "sor_library" }));
    EXPECT_EQ (trackIds(), (juce::StringArray { "t1", "t2" }));
    EXPECT_EQ (component->getCurrentId(), "t1");

    // The transport reports nothing playing, at position 0 with duration 0, on the new current
    // track.
    EXPECT_EQ (lastEvent ("sor_transport").json, R"({"playing":false,"position":0,"duration":0,"currentId":"t1"})");
    // New tracks start as loading, with null format details, progress 0, no report and generation
    // 0. The title is the name without its extension.
    EXPECT_EQ (lastEvent ("sor_library").json,
               R"({"tracks":[)"
               R"({"id":"t1","name":"a.wav","title":"a","format":"WAV","sampleRate":null,"channels":null,"duration":null,)"
               R"("status":"loading","progress":0,"stage":"Reading file","error":null,"hasReport":false,"generation":0},)"
               R"({"id":"t2","name":"B.WAV","title":"B","format":"WAV","sampleRate":null,"channels":null,"duration":null,)"
               R"("status":"loading","progress":0,"stage":"Reading file","error":null,"hasReport":false,"generation":0}],)"
               R"("currentId":"t1","canReveal":true,"audio":)" + juce::String (component->isAudioAvailable() ? "true" : "false") + "}");
}

TEST_F (SorlinComponentTest, SkippedFilesAreReportedWithOneSentence)
{
    const auto text = temp.child ("notes.txt");
    text.replaceWithText ("x");
    const auto fifo = temp.child ("pipe.wav");
    // A named pipe with an audio-looking name; like the folder below, it must be skipped without
    // being read.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto folder = temp.child ("folder.wav");
    folder.createDirectory();

    struct Case
    {
        const char* what;
        juce::Array<juce::File> files;
        juce::StringArray events;
        juce::String sentence;
    };

    // Batches with nothing addable send the error and then a library event. A batch with one
    // addable file sends the error first and then two transport and library pairs.
    const Case cases[] {
        { "only a text file", { text }, { "sor_error", "sor_library" }, notAudio },
        { "a FIFO, a folder, a missing file and an empty path named like audio",
          { fifo, folder, temp.child ("missing.wav"), juce::File() }, { "sor_error", "sor_library" }, notAudio },
        { "one audio file among others", { text, wav ("c.wav"), fifo },
          { "sor_error", "sor_transport", "sor_library", "sor_transport", "sor_library" }, someSkipped },
    };

    // One track already exists, so c.wav becomes t2.
    component->addFiles ({ wav ("first.wav") });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        view().clearRecordedEvents();
        const auto before = component->getTracks().size();
        component->addFiles (c.files);

        EXPECT_EQ (eventNames(), c.events);
        EXPECT_EQ (parsed (lastEvent ("sor_error")), juce::var (c.sentence));
        // Only the case with more than two events adds a track, and it adds exactly one.
        EXPECT_EQ (component->getTracks().size(), before + (c.events.size() > 2 ? 1u : 0u));
    }

    EXPECT_EQ (component->getCurrentId(), "t2") << "the last call added c.wav, which became current";
    EXPECT_EQ (component->getTracks().back()->name, "c.wav");
}

TEST_F (SorlinComponentTest, IdsAreNeverReusedAndDuplicatesAreSeparateTracks)
{
    const auto a = wav ("a.wav");
    // The same path given twice makes two separate tracks.
    component->addFiles ({ a, a });
    EXPECT_EQ (trackIds(), (juce::StringArray { "t1", "t2" }));

    EXPECT_EQ (call ("sor_remove", { "t2" }), juce::var (true));
    component->addFiles ({ wav ("b.wav") });
    // t2's id is not handed out again after its removal, so the next track is t3.
    EXPECT_EQ (trackIds(), (juce::StringArray { "t1", "t3" }));
}

TEST_F (SorlinComponentTest, SelectingSendsTransportLibraryTransportOnlyOnAChange)
{
    component->addFiles ({ wav ("a.wav"), wav ("b.wav") });

    struct Case
    {
        juce::var id;
        juce::StringArray events;
        juce::String current;
    };

    // The cases run in order. Only a change to another existing id sends transport, library,
    // transport; "T1" matches nothing because ids compare exactly.
    const Case cases[] {
        { "t2", { "sor_transport", "sor_library", "sor_transport" }, "t2" },
        { "t2", {}, "t2" },   // already current
        { "t9", {}, "t2" },   // unknown
        { "T1", {}, "t2" },   // ids compare exactly
        { "t1", { "sor_transport", "sor_library", "sor_transport" }, "t1" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id.toString());
        view().clearRecordedEvents();
        EXPECT_EQ (call ("sor_select", { c.id }), juce::var (true));
        EXPECT_EQ (eventNames(), c.events);
        EXPECT_EQ (component->getCurrentId(), c.current);
    }

    view().clearRecordedEvents();
    EXPECT_EQ (call ("sor_select"), juce::var (true)) << "no argument: nothing happens, still answered";
    EXPECT_TRUE (eventNames().isEmpty());
}

TEST_F (SorlinComponentTest, RemovingTheCurrentTrackPicksTheOneAtItsPlace)
{
    component->addFiles ({ wav ("a.wav"), wav ("b.wav"), wav ("c.wav") });
    component->selectTrack ("t3");

    view().clearRecordedEvents();
    call ("sor_remove", { "t3" });
    // Removing the current track sends two transport reports and then the library.
    EXPECT_EQ (eventNames(), (juce::StringArray { "sor_transport", "sor_transport", "sor_library" }));
    EXPECT_EQ (component->getCurrentId(), "t2") << "the removed one was last";

    component->selectTrack ("t1");
    // Current t1 at index 0 is removed, so the track that moves into index 0, t2, becomes current.
    call ("sor_remove", { "t1" });
    EXPECT_EQ (component->getCurrentId(), "t2") << "the track now at the removed index";

    view().clearRecordedEvents();
    call ("sor_remove", { "t7" });
    // An unknown id changes nothing and sends nothing.
    EXPECT_TRUE (eventNames().isEmpty());

    call ("sor_remove", { "t2" });
    // Removing the last remaining track leaves an empty current id.
    EXPECT_EQ (component->getCurrentId(), "");
    EXPECT_TRUE (component->getTracks().empty());
}

TEST_F (SorlinComponentTest, ANameWithControlQuoteBackslashAndEmojiArrivesIntact)
{
    // The name holds a BEL character, a tab, double quotes, a backslash and a four-byte emoji.
    const auto name = juce::String::fromUTF8 ("bell\x07 tab\t \"quoted\" back\\slash \xf0\x9f\x8e\xb5 end.wav");
    component->addFiles ({ wav (name) });

    const auto& event = lastEvent ("sor_library");
    // The payload keeps the name intact; only its JSON text is escaped.
    EXPECT_EQ (event.payload["tracks"][0]["name"], juce::var (name));
    EXPECT_EQ (event.payload["tracks"][0]["title"], juce::var (name.upToLastOccurrenceOf (".", false, false)));

    // Strict JSON: control characters as \u escapes (never "\a"), quote and backslash escaped.
    EXPECT_TRUE (event.json.contains ("bell\\u0007 tab\\u0009 \\\"quoted\\\" back\\\\slash "));
    // A JSON escape like \a does not exist, so it must not appear.
    EXPECT_FALSE (event.json.contains ("\\a"));
    // JSON forbids raw characters below U+0020, so every character in the text must be at least a
    // space.
    for (auto p = event.json.getCharPointer(); ! p.isEmpty(); ++p)
        EXPECT_GE ((int) *p, 0x20) << "raw control character in the JSON text";
}

TEST_F (SorlinComponentTest, ANameThatIsNotUtf8IsAnAudioFileByItsBytes)
{
    // A Latin-1 "caf\xe9.wav" (an older disk's name), and an overlong encoding JUCE's strings
    // cannot hold (skipped, never read).
    // The files are moved under their names by the system alone: JUCE's own file operations are
    // not for names it cannot hold.
    const auto at = [this] (const char* bytes, const char* plainName)
    {
        // Built as a raw byte string, so the name's bytes reach the system without passing through
        // JUCE.
        const auto path = temp.get().getFullPathName().toStdString() + "/" + bytes;
        EXPECT_EQ (::rename (wav (plainName).getFullPathName().toRawUTF8(), path.c_str()), 0);
        // The File is made from those bytes read as UTF-8.
        return juce::File (juce::String::fromUTF8 (path.data(), (int) path.size()));
    };
    const auto latin1 = at ("caf\xe9.wav", "plain.wav");
    const auto overlong = at ("x\xc0\xaf.wav", "other.wav");

    // Only the Latin-1 file is added; the overlong name is skipped, which the sor_error sentence
    // below confirms.
    component->addFiles ({ latin1, overlong });
    ASSERT_EQ (component->getTracks().size(), 1u);
    const auto& track = *component->getTracks()[0];
    // Compared byte for byte, so the stored path is the one given.
    EXPECT_STREQ (track.path.getFullPathName().toRawUTF8(), latin1.getFullPathName().toRawUTF8()) << "the bytes as given";
    EXPECT_EQ (track.format, "WAV");
    // The displayed name and title replace the invalid byte with U+FFFD.
    EXPECT_EQ (track.name, juce::String::fromUTF8 ("caf\xef\xbf\xbd.wav")) << "shown with U+FFFD for the byte";
    EXPECT_EQ (track.title, juce::String::fromUTF8 ("caf\xef\xbf\xbd"));
    EXPECT_EQ (parsed (lastEvent ("sor_error")), juce::var (someSkipped));

    // The page receives valid UTF-8, and the file under the name is read.
    EXPECT_TRUE (lastEvent ("sor_library").json.toStdString().find ("caf\xef\xbf\xbd.wav") != std::string::npos);
    // Reaching ready shows the file was opened and its header read under its original bytes.
    ASSERT_TRUE (sortest::pumpUntil ([&] { return track.status != "loading"; }));
    EXPECT_EQ (track.status, "ready");
}

TEST_F (SorlinComponentTest, ASentenceSentBeforeThePageAskedIsSentAgainOnItsFirstAsking)
{
    // The command line's files are added while the page still loads, and it misses the event.
    temp.child ("folder.wav").createDirectory();
    component->addFiles ({ temp.child ("folder.wav"), wav ("a.wav") });
    // The folder is skipped and a.wav is added, so someSkipped is sent before any page listens.
    EXPECT_EQ (parsed (lastEvent ("sor_error")), juce::var (someSkipped));

    view().clearRecordedEvents();
    call ("sor_getState");
    // The first sor_getState sends its transport report and then repeats the pending sentence.
    EXPECT_EQ (eventNames(), (juce::StringArray { "sor_transport", "sor_error" }));
    EXPECT_EQ (parsed (lastEvent ("sor_error")), juce::var (someSkipped));

    // Once: a later asking (a reload) does not repeat it; later sentences go out once.
    view().clearRecordedEvents();
    call ("sor_getState");
    component->addFiles ({ temp.child ("folder.wav") });
    call ("sor_getState");
    // Trace of the calls: the first sor_getState sends only sor_transport, and the folder-only add
    // sends sor_error and sor_library once. The second sor_getState then sends only sor_transport,
    // without repeating the sentence.
    EXPECT_EQ (eventNames(), (juce::StringArray { "sor_transport", "sor_error", "sor_library", "sor_transport" }));
}

TEST_F (SorlinComponentTest, DragAndDrop)
{
    const auto a = wav ("a.wav");
    const auto text = temp.child ("notes.txt");
    text.replaceWithText ("x");
    temp.child ("folder.wav").createDirectory();

    // A text file alone is not wanted, and neither is a folder whose name has no audio extension.
    EXPECT_FALSE (component->isInterestedInFileDrag ({ text.getFullPathName() }));
    EXPECT_FALSE (component->isInterestedInFileDrag ({ temp.get().getFullPathName() }));
    EXPECT_TRUE (component->isInterestedInFileDrag ({ text.getFullPathName(), a.getFullPathName() }));
    // A folder named like audio passes the name test.
    EXPECT_TRUE (component->isInterestedInFileDrag ({ temp.child ("folder.wav").getFullPathName() }))
        << "the interest test looks at names only; adding skips the folder";

    component->fileDragEnter ({ a.getFullPathName() }, 0, 0);
    component->fileDragExit ({ a.getFullPathName() });
    EXPECT_EQ (eventNames(), (juce::StringArray { "sor_drag", "sor_drag" }));
    // Entering a drag sends true and leaving sends false, both as bare JSON booleans.
    EXPECT_EQ (view().getRecordedEvents()[0].json, "true");
    EXPECT_EQ (view().getRecordedEvents()[1].json, "false");

    view().clearRecordedEvents();
    component->filesDropped ({ a.getFullPathName(), text.getFullPathName(), temp.child ("folder.wav").getFullPathName() }, 10, 10);
    // A drop first ends the drag indicator with sor_drag false, then reports the skips, then adds
    // a.wav with two transport and library pairs.
    EXPECT_EQ (eventNames(), (juce::StringArray { "sor_drag", "sor_error", "sor_transport", "sor_library", "sor_transport", "sor_library" }));
    EXPECT_EQ (view().getRecordedEvents()[0].json, "false");
    EXPECT_EQ (parsed (lastEvent ("sor_error")), juce::var (someSkipped));
    // Only a.wav is added; the text file and the folder are skipped.
    EXPECT_EQ (trackIds(), (juce::StringArray { "t1" }));
}

TEST_F (SorlinComponentTest, GetStateAnswersTheLibraryThenSendsTheTransport)
{
    component->addFiles ({ wav ("a.wav") });
    view().clearRecordedEvents();

    // The answer carries the library, and the only event is one transport report.
    const auto answer = call ("sor_getState");
    ASSERT_TRUE (answer.has_value());
    EXPECT_EQ (webhost::toStrictJson (*answer), webhost::toStrictJson (component->buildLibraryState()));
    EXPECT_EQ (eventNames(), (juce::StringArray { "sor_transport" }));
}

TEST_F (SorlinComponentTest, EveryNativeFunctionIsRegisteredAndAnswers)
{
    for (const auto& name : SorlinComponent::nativeFunctionNames())
    {
        if (name == "sor_open")
            continue; // opens a dialog: see the file dialog tests

        SCOPED_TRACE (name);
        // Each function answers immediately even with no arguments.
        EXPECT_TRUE (call (name.toRawUTF8()).has_value());
    }

    // Pins the count, so a function added or dropped must be reflected in this loop's coverage.
    EXPECT_EQ (SorlinComponent::nativeFunctionNames().size(), 11);
    // An unregistered name makes invoke return false.
    EXPECT_FALSE (view().invokeNativeFunctionForTesting ("sor_unknown", {}, [] (juce::var) {}));
}

/** sor_open with a stand-in zenity that answers a fixed list. */
TEST_F (SorlinComponentTest, OpenAddsTheChosenFilesAndAnswersHowManyWereChosen)
{
    const auto a = wav ("a.wav");
    // A colon in the name shows that colons do not split the dialog's output.
    const auto b = wav ("b:colon.wav");
    const auto text = temp.child ("notes.txt");
    text.replaceWithText ("x");

    // Prepending this folder to PATH makes the zenity script in it the one the component runs.
    sortest::TempFolder bin;
    const auto oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    ::setenv ("PATH", (bin.get().getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
    const auto zenity = bin.child ("zenity");

    const auto run = [&] (const juce::String& answer, int exitCode)
    {
        // The script prints the given answer line and exits with the given code.
        zenity.replaceWithText ("#!/bin/sh\nprintf '%s\\n' '" + answer + "'\nexit " + juce::String (exitCode) + "\n", false, false, "\n");
        zenity.setExecutePermission (true);
        view().clearRecordedEvents();
        std::optional<juce::var> answered;
        view().invokeNativeFunctionForTesting ("sor_open", {}, [&] (juce::var v) { answered = v; });
        // The answer arrives through the callback once the dialog process has ended, so the events
        // pumped until then can settle.
        EXPECT_FALSE (answered.has_value()) << "answers only when the dialog closes";
        sortest::pumpUntil ([&] { return answered.has_value(); });
        return answered.value_or (juce::var ("unanswered"));
    };

    // Exit code 1 with empty output is a cancel, so it answers 0 and sends nothing.
    EXPECT_EQ (run ("", 1), juce::var (0));
    EXPECT_TRUE (eventNames().isEmpty());

    // The three paths are joined by "//", which the component splits on, so it answers 3 chosen
    // files.
    EXPECT_EQ (run (a.getFullPathName() + "//" + b.getFullPathName() + "//" + text.getFullPathName(), 0), juce::var (3));
    // The headers read meanwhile may add their own sor_library events after these.
    auto names = eventNames();
    // Keeps only the first five events, because the header reads may append library events after
    // them.
    names.removeRange (5, names.size());
    EXPECT_EQ (names, (juce::StringArray { "sor_error", "sor_transport", "sor_library", "sor_transport", "sor_library" }));
    ASSERT_EQ (component->getTracks().size(), 2u);
    // b's path, colon included, arrives intact as the second track.
    EXPECT_EQ (component->getTracks()[1]->path, b);

    ::setenv ("PATH", oldPath.toRawUTF8(), 1);
}

// Shutting down asks running jobs to stop and waits for them, however long they take: a job that
// polls the flag ends at its next poll; one slow to notice it (far slower than any time limit a pool
// might grant) still runs to its own stop point before the component is gone, and nothing is killed.
TEST_F (SorlinComponentTest, ShutdownRaisesTheExitFlagAndWaitsForRunningJobs)
{
    // Each wait loop is capped at 30000 one-millisecond sleeps, so an unraised flag cannot hang
    // the test. The 80 steps of 10 ms give the slow job at least 800 ms of work after the flag.
    constexpr int blocksCeiling = 30000, stepsAfterFlag = 80;
    std::atomic<int> started { 0 }, finishingSteps { 0 };
    std::atomic<bool> sawFlag { false }, slowEnded { false };

    // Stands in for a long decode that checks the flag once per block.
    component->getPool().addJob ([flag = component->getExitFlag(), &started, &sawFlag]
    {
        ++started;
        // Ends as soon as the flag is seen, or at the cap.
        for (int block = 0; block < blocksCeiling && ! flag->isRaised(); ++block)
            juce::Thread::sleep (1);
        // Records whether the loop stopped because of the flag rather than the cap.
        sawFlag = flag->isRaised();
    });

    // A job that notices the flag late and then still has steps to finish.
    component->getPool().addJob ([flag = component->getExitFlag(), &started, &finishingSteps, &slowEnded]
    {
        ++started;
        for (int block = 0; block < blocksCeiling && ! flag->isRaised(); ++block)
            juce::Thread::sleep (1);
        // Keeps working well after the flag, so a component that stopped waiting early would be
        // gone before these steps end.
        for (int step = 0; step < stepsAfterFlag; ++step)
        {
            juce::Thread::sleep (10);
            ++finishingSteps;
        }
        slowEnded = true;
    });

    // Both jobs must be running, so destruction happens while they are mid-loop.
    ASSERT_TRUE (sortest::pumpUntil ([&] { return started.load() == 2; }));
    // Destroying the component raises the flag and waits for both jobs before returning.
    component.reset();

    EXPECT_TRUE (sawFlag) << "the polling job ran to its own end instead of stopping at the flag";
    EXPECT_TRUE (slowEnded) << "the component went before its job had ended";
    // All 80 steps ran, so the slow job was not cut short.
    EXPECT_EQ (finishingSteps.load(), stepsAfterFlag);
}
} // namespace
