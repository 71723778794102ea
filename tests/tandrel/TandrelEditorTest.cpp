// The editor headless, through the recording page host: its ticks, the nine native functions, the
// reference dialog with the test answering it, and answers that come after the editor closed.

#include "EditorTestSupport.h"

#include "support/juce/FakeOpener.h"

namespace
{

using bttest::EditorTest;
using bttest::keysOf;
using Args = std::vector<juce::var>;

//==============================================================================
TEST_F (EditorTest, RegistersTheNineFunctionsAndServesThePage)
{
    EXPECT_EQ (btp::BrevantTandrelEditor::nativeFunctionNames().joinIntoString (","),
               "bt_getState,bt_setParam,bt_setUi,bt_loadReference,bt_assignReference,bt_seek,bt_transport,"
               "bt_openUrl,bt_resetLoudness");

    // The web view knows exactly these (the list is the one the editor registers from); without
    // arguments every function but the dialog's answers before it returns.
    for (const auto& name : btp::BrevantTandrelEditor::nativeFunctionNames())
        EXPECT_EQ (call (name).arrived(), name != "bt_loadReference") << name;
    EXPECT_EQ (dialogs.size(), 1u);
    for (const char* name : { "bt_getstate", "bt_resetloudness", "bt_frames", "bt_state", "getState" })
        EXPECT_FALSE (editor->getWebView()->invokeNativeFunctionForTesting (name, {}, [] (juce::var) {})) << name;

    std::optional<webhost::WebBrowserComponent::Resource> index;
    editor->getWebView()->requestResourceForTesting ("/", [&] (auto r) { index = std::move (r); });
    ASSERT_TRUE (index.has_value());
    EXPECT_EQ (index->mimeType, "text/html");
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (index->data.data()), (int) index->data.size());
    EXPECT_TRUE (text.contains ("<script src=\"ui/native-engine.js\"></script>"));
    EXPECT_FALSE (text.contains ("engine/analysis.js"));
}

TEST_F (EditorTest, EditorSizeFollowsTheSharedRule)
{
    EXPECT_EQ (editor->getWidth(), 1448);
    EXPECT_EQ (editor->getHeight(), 968);
    EXPECT_EQ (editor->getWebView()->getBounds(), editor->getLocalBounds());
    EXPECT_TRUE (editor->isResizable());

    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);

    for (const auto& [w, h, expectW, expectH] : { std::tuple { 3000, 2000, 2896, 1936 }, std::tuple { 800, 500, 1160, 776 } })
    {
        juce::Rectangle<int> bounds (0, 0, w, h);
        constrainer->checkBounds (bounds, editor->getBounds(), {}, false, false, true, true);
        EXPECT_LE (bounds.getWidth(), 2896);
        EXPECT_LE (bounds.getHeight(), 1936);
        EXPECT_GE (bounds.getWidth(), 1160);
        EXPECT_GE (bounds.getHeight(), 776);
        EXPECT_NEAR ((double) bounds.getWidth() / bounds.getHeight(), 1448.0 / 968.0, 0.002);
        EXPECT_NEAR (bounds.getWidth(), expectW, 2);
        EXPECT_NEAR (bounds.getHeight(), expectH, 2);
    }
}

TEST_F (EditorTest, BIsNullUntilAReferenceIsCurrentThenBothSideTravel)
{
    tick();
    ASSERT_TRUE (lastFrames()["A"].isObject());
    EXPECT_TRUE (lastFrames()["B"].isVoid());
    EXPECT_EQ (keysOf (lastFrames()).joinIntoString (","), "A,B");
    EXPECT_EQ (keysOf (lastFrames()["A"]).joinIntoString (","), "fft,binHz,peakL,peakR,width,bands,silent");
    EXPECT_EQ (lastFrames()["A"]["fft"].size(), 512);

    const auto file = writeNoise ("ref.wav", 1.0);
    const auto answer = call ("bt_loadReference", { file.getFullPathName() });
    ASSERT_TRUE (waitFor (answer));
    ASSERT_TRUE ((bool) answer.get()["ok"]) << answer.json();

    tick();
    ASSERT_TRUE (lastFrames()["B"].isObject());
    EXPECT_EQ (lastFrames()["B"]["fft"].size(), 512);
    EXPECT_EQ ((double) lastFrames()["A"]["binHz"], 4.0 * 48000.0 / 4096.0);
    EXPECT_EQ (lastState()["hasB"], juce::var (true));
    EXPECT_EQ (lastState()["refPath"], juce::var (file.getFullPathName()));

    // Every tick sends both messages, frames first, also when nothing changed.
    editor->getWebView()->clearRecordedEvents();
    tick();
    tick();
    juce::StringArray names;
    for (const auto& e : editor->getWebView()->getRecordedEvents())
        names.add (e.name.toString());
    EXPECT_EQ (names.joinIntoString (","), "bt_frames,bt_state,bt_frames,bt_state");
}

// A new editor while the host plays: not ended; after the stop exactly one state says ended, whether
// a tick or the page's own bt_getState takes it; a hidden view's tick takes it too.
TEST_F (EditorTest, EndedIsTrueExactlyOnceAfterEachStop)
{
    head.place (true, 10.0, 48000.0);
    play (512);
    open();

    tick();
    EXPECT_EQ (lastState()["playing"], juce::var (true));
    EXPECT_EQ (lastState()["ended"], juce::var (false));

    head.place (false, 10.5, 48000.0);
    play (512);
    tick();
    EXPECT_EQ (lastState()["playing"], juce::var (false));
    EXPECT_EQ (lastState()["ended"], juce::var (true));
    tick();
    EXPECT_EQ (lastState()["ended"], juce::var (false));

    head.place (true, 11.0, 48000.0);
    play (512);
    tick();
    head.place (false, 11.5, 48000.0);
    play (512);
    EXPECT_EQ (callNow ("bt_getState")["ended"], juce::var (true));
    tick();
    EXPECT_EQ (lastState()["ended"], juce::var (false));

    head.place (true, 12.0, 48000.0);
    play (512);
    tick();
    head.place (false, 12.5, 48000.0);
    play (512);
    editor->getWebView()->setVisible (false);
    editor->getWebView()->clearRecordedEvents();
    tick();
    EXPECT_TRUE (editor->getWebView()->getRecordedEvents().empty()) << "a hidden view was sent events";
    editor->getWebView()->setVisible (true);
    tick();
    EXPECT_EQ (lastState()["ended"], juce::var (false)) << "the hidden tick should have taken the edge";
}

//==============================================================================
// Each accepted call is one gesture the host sees; values snap to the parameter's steps and range.
TEST_F (EditorTest, SetParamSnapsAsOneGestureAndIgnoresWhatItCannotUse)
{
    struct HostSide final : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
        int changes = 0, begins = 0, ends = 0;
    } host;
    processor.addListener (&host);

    const auto raw = [&] (const char* id) { return processor.parameters.getRawParameterValue (id)->load(); };

    struct Case
    {
        const char* what;
        Args args;
        const char* id;
        float expected;
        bool accepted;
    };

    const Case cases[] {
        { "trim to the nearest 0.1 dB", { "trim", 3.14 }, "trim", 3.1f, true },
        { "trim clamped", { "trim", 20 }, "trim", 12.0f, true },
        { "smoothing to the nearest 0.01", { "smoothing", 0.333 }, "smoothing", 0.33f, true },
        { "source B", { "source", 1 }, "source", 1.0f, true },
        { "mode clamped to Dim", { "mode", 7 }, "mode", 2.0f, true },
        { "level match from a bool", { "levelMatch", true }, "levelMatch", 1.0f, true },
        { "not a number", { "trim", "nan" }, "trim", 12.0f, false },
        { "infinite", { "smoothing", "-inf" }, "smoothing", 0.33f, false },
        { "unknown id", { "volume", 1 }, "trim", 12.0f, false },
        { "one argument", { "trim" }, "trim", 12.0f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        host.begins = host.ends = 0;
        EXPECT_EQ (callNow ("bt_setParam", c.args), juce::var (true));
        EXPECT_NEAR (raw (c.id), c.expected, 1e-6);
        EXPECT_EQ (host.begins, c.accepted ? 1 : 0);
        EXPECT_EQ (host.ends, c.accepted ? 1 : 0);
    }

    // The engine follows the parameters.
    EXPECT_EQ (processor.engine.source.load(), 1);
    EXPECT_EQ (processor.engine.mode.load(), 2);
    EXPECT_TRUE (processor.engine.levelMatch.load());
    EXPECT_NEAR (processor.engine.trimDb.load(), 12.0, 1e-6);
    processor.removeListener (&host);
}

// An empty key would be written into the saved state and shift everything after it on reading.
TEST_F (EditorTest, SetUiStoresSettingsAndAnEmptyKeyNeverReachesTheSavedState)
{
    EXPECT_EQ (callNow ("bt_setUi", { "view", "both" }), juce::var (true));
    EXPECT_EQ (callNow ("bt_setUi", { "compare", true }), juce::var (true));
    EXPECT_EQ (callNow ("bt_setUi", { "", 1 }), juce::var (true));
    EXPECT_EQ (callNow ("bt_setUi", { "view" }), juce::var (true));
    EXPECT_EQ (callNow ("bt_setUi", { "list", juce::Array<juce::var> { juce::var (1), juce::var (2), juce::var (3) } }), juce::var (true));

    EXPECT_EQ (callNow ("bt_getState")["ui"]["view"], juce::var ("both"));
    EXPECT_FALSE (processor.getUiState().hasProperty ("list"));

    const auto file = writeNoise ("kept.wav", 0.5);
    ASSERT_TRUE ((bool) bttest::loadAndWait (processor, file).ok);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    btp::BrevantTandrelProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    bttest::settleLoads (restored);

    EXPECT_EQ (restored.getUiState().getProperty ("view"), juce::var ("both"));
    EXPECT_EQ (restored.getUiState().getProperty ("compare"), juce::var (true));
    EXPECT_EQ (restored.getCurrentReferencePath(), file.getFullPathName()) << "the REFERENCE child was lost";
}

TEST_F (EditorTest, AssignReferenceClearsKeepsTheCacheAndTakesCachedPathsWithoutASeek)
{
    const auto file = writeNoise ("assigned.wav", 2.0);
    ASSERT_TRUE ((bool) bttest::loadAndWait (processor, file).ok);
    head.place (false, 5.0, 48000.0);
    play (512);
    EXPECT_EQ (callNow ("bt_seek", { 1.25 }), juce::var (true));
    EXPECT_NEAR ((double) callNow ("bt_getState")["position"], 1.25, 1e-9);

    EXPECT_EQ (callNow ("bt_assignReference", { "" }), juce::var (true));
    const auto cleared = callNow ("bt_getState");
    EXPECT_EQ (cleared["hasB"], juce::var (false));
    EXPECT_EQ (cleared["refName"], juce::var (""));
    EXPECT_EQ (cleared["refPath"], juce::var (""));
    EXPECT_EQ (keysOf (cleared).size(), 21);
    EXPECT_FALSE (cleared.hasProperty ("lufsB"));
    EXPECT_EQ (processor.getReferenceCache().size(), 1u);

    const int decodes = readers.decodes();
    EXPECT_EQ (callNow ("bt_assignReference", { file.getFullPathName() }), juce::var (true));
    const auto assigned = callNow ("bt_getState");
    EXPECT_EQ (assigned["hasB"], juce::var (true));
    EXPECT_EQ (assigned["refName"], juce::var ("assigned.wav"));
    EXPECT_NEAR ((double) assigned["position"], 1.25, 1e-9) << "a cached reference should not seek";
    EXPECT_EQ (readers.decodes(), decodes);

    // A relative path from the page changes nothing.
    EXPECT_EQ (callNow ("bt_assignReference", { "assigned.wav" }), juce::var (true));
    EXPECT_EQ (processor.getNumLoadsInFlight(), 0);
    EXPECT_EQ (processor.getCurrentReferencePath(), file.getFullPathName());
}

// JUCE 7.0.5's VST3 wrapper gives no host transport control, so the page is told false; the request
// is stored either way for a host that takes it.
TEST_F (EditorTest, TransportStoresTheRequestAndAnswersWhetherTheHostMayFollow)
{
    head.allowsTransport = false;
    head.place (false, 0.0, 48000.0);
    play (512);

    EXPECT_EQ (callNow ("bt_transport", { true }), juce::var (false));
    EXPECT_EQ (processor.transportRequest.load(), 1);
    EXPECT_EQ (callNow ("bt_transport", { false }), juce::var (false));
    EXPECT_EQ (processor.transportRequest.load(), 2);
    processor.transportRequest.store (0);
    EXPECT_EQ (callNow ("bt_transport"), juce::var (false));
    EXPECT_EQ (processor.transportRequest.load(), 0);

    head.allowsTransport = true;
    play (512);
    EXPECT_EQ (callNow ("bt_transport", { true }), juce::var (true));
    EXPECT_EQ (callNow ("bt_getState")["canControlTransport"], juce::var (true));
}

TEST_F (EditorTest, OpenUrlOpensOnlyTheMakersSite)
{
    bmtest::FakeOpener opener;
    EXPECT_EQ (callNow ("bt_openUrl", { "https://brevant.example/tandrel" }), juce::var (true));
    EXPECT_EQ (opener.waitForArguments(), juce::StringArray { "https://brevant.example/tandrel" });

    for (const auto& refused : { "http://brevant.example/", "https://brevant.example.elsewhere.example/",
                                 "https://user@brevant.example/", "https://elsewhere.example/", "" })
    {
        SCOPED_TRACE (refused);
        EXPECT_EQ (callNow ("bt_openUrl", { refused }), juce::var (false));
    }

    EXPECT_EQ (callNow ("bt_openUrl"), juce::var (false));
}

TEST_F (EditorTest, ResetLoudnessLeavesTheMixUnmeasuredUntilTheNextGatedBlock)
{
    head.place (true, 0.0, 48000.0);
    play (48000, 0.1f);
    EXPECT_TRUE (callNow ("bt_getState")["lufsA"].isDouble());

    EXPECT_EQ (callNow ("bt_resetLoudness"), juce::var (true));
    EXPECT_TRUE (callNow ("bt_getState")["lufsA"].isDouble()) << "the reset waits for the next block";

    play (512, 0.1f);
    EXPECT_TRUE (callNow ("bt_getState")["lufsA"].isVoid());
    play (48000, 0.1f);
    EXPECT_TRUE (callNow ("bt_getState")["lufsA"].isDouble());
}

//==============================================================================
// The reference dialog, answered by the test.
TEST_F (EditorTest, PathsThatNameNoUsableFileOpenTheDialogAndCancelAnswersThreeKeys)
{
    for (const auto& path : { juce::String(), temp.get().getFullPathName(), juce::String ("ref.wav"),
                              temp.child ("missing.wav").getFullPathName() })
    {
        SCOPED_TRACE (path);
        dialogs.clear();
        const auto answer = path.isEmpty() ? call ("bt_loadReference") : call ("bt_loadReference", { path });
        ASSERT_EQ (dialogs.size(), 1u);
        EXPECT_FALSE (answer.arrived());

        const auto& request = dialogs.front().request;
        EXPECT_EQ (request.title, "Load reference track");
        EXPECT_EQ (request.patterns, "*.wav;*.aif;*.aiff;*.mp3;*.flac;*.m4a;*.ogg;*.caf");
        const auto music = juce::File::getSpecialLocation (juce::File::userMusicDirectory);
        EXPECT_EQ (request.startFolder, music.isDirectory() ? music : juce::File());

        dialogs.front().answer ({});
        ASSERT_TRUE (answer.arrived());
        EXPECT_EQ (answer.json(), R"({"ok":false,"cancelled":true,"error":""})");
    }
}

TEST_F (EditorTest, ChosenFilesLoadAndAnswerWithTheLoaderOutcome)
{
    const auto good = writeNoise ("good.wav", 1.0);
    const auto shortFile = writeNoise ("short.wav", 0.3);
    const auto broken = temp.child ("broken.wav");
    broken.replaceWithText ("this is not audio");

    const auto choose = [&] (const juce::File& file)
    {
        dialogs.clear();
        const auto answer = call ("bt_loadReference", { "" });
        EXPECT_EQ (dialogs.size(), 1u);
        dialogs.front().answer ({ file });
        EXPECT_TRUE (waitFor (answer));
        return answer;
    };

    const auto loaded = choose (good);
    EXPECT_EQ (keysOf (loaded.get()).joinIntoString (","),
               "ok,cancelled,error,id,path,name,duration,lufs,truePeakDb,bands,width,waveform");
    EXPECT_EQ (loaded.get()["ok"], juce::var (true));
    EXPECT_EQ (loaded.get()["name"], juce::var ("good.wav"));
    EXPECT_EQ (loaded.get()["waveform"].size(), 2048);
    EXPECT_TRUE (loaded.get()["lufs"].isDouble());
    EXPECT_TRUE (loaded.json().contains ("\"id\":" + juce::String (good.getFullPathName().hashCode64()) + ","));

    const auto failed = choose (broken);
    EXPECT_EQ (failed.json(), R"({"ok":false,"cancelled":false,"error":"Unsupported or unreadable file"})");
    EXPECT_EQ (processor.getCurrentReferencePath(), good.getFullPathName()) << "a failed load replaced the reference";

    const auto tooShort = choose (shortFile);
    EXPECT_EQ (tooShort.get()["ok"], juce::var (true)) << tooShort.json();
    EXPECT_TRUE (tooShort.get()["lufs"].isVoid());

    // A loaded path again: answered before the call returns, with the same id, without a decode.
    const int decodes = readers.decodes();
    const auto again = callNow ("bt_loadReference", { good.getFullPathName() });
    EXPECT_EQ (again["ok"], juce::var (true));
    EXPECT_EQ (again["id"], loaded.get()["id"]);
    EXPECT_EQ (readers.decodes(), decodes);
}

TEST_F (EditorTest, ASecondDialogLeavesTheFirstUnanswered)
{
    const auto first = call ("bt_loadReference", { "" });
    const auto second = call ("bt_loadReference", { "" });
    ASSERT_EQ (dialogs.size(), 2u);

    dialogs[0].answer ({});
    EXPECT_FALSE (first.arrived());
    dialogs[1].answer ({});
    EXPECT_TRUE (second.arrived());
    bmtest::pumpMessagesUntil ([] { return false; }, 50);
    EXPECT_FALSE (first.arrived());
}

// Late answers: a dialog that closes after its editor, and a load that ends after it.
TEST_F (EditorTest, AnswersAfterTheEditorClosedAreDroppedAndTheLoadStillLands)
{
    const auto file = writeNoise ("late.wav", 1.0);

    const auto dialogAnswer = call ("bt_loadReference", { "" });
    ASSERT_EQ (dialogs.size(), 1u);
    auto pendingDialog = dialogs.front().answer;
    close();
    pendingDialog ({ file });
    EXPECT_EQ (processor.getNumLoadsInFlight(), 0) << "a closed editor's dialog started a load";
    EXPECT_FALSE (dialogAnswer.arrived());

    open();
    readers.hold();
    const auto loadAnswer = call ("bt_loadReference", { file.getFullPathName() });
    EXPECT_EQ (processor.getNumLoadsInFlight(), 1);
    close();
    readers.release();
    bttest::settleLoads (processor);

    EXPECT_FALSE (loadAnswer.arrived());
    EXPECT_EQ (processor.getCurrentReferencePath(), file.getFullPathName());
    EXPECT_NE (processor.engine.getReference(), nullptr);
}

} // namespace
