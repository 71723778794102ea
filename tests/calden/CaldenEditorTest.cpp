#include "BrevantCaldenEditor.h"
#include "CaldenTestRig.h"
#include "DesktopOpener.h"
#include "LinkOut.h"
#include "StrictJson.h"
#include "support/MessagePump.h"
#include "support/juce/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
using Backend = webhost::WebBrowserComponent::Backend;
using caldentest::ProcessorRig;

/**
    An editor on the recording backend over a prepared processor, ticked by hand with a fake clock
    (33 ms a tick unless a test moves it otherwise), shown as a host shows it.
*/
class CaldenEditorTest : public testing::Test
{
protected:
    CaldenEditorTest()
    {
        openEditor();
    }

    void openEditor()
    {
        editor.reset();
        bcp::BrevantCaldenEditor::Environment environment;
        environment.backend = Backend::recording;
        environment.clockMs = [this] { return nowMs; };
        editor = std::make_unique<bcp::BrevantCaldenEditor> (rig.processor, environment);
        editor->setVisible (true);
    }

    webhost::WebBrowserComponent& view() { return editor->getWebView(); }

    /** One tick, the clock moved on by stepMs first; the events it sent. */
    std::vector<webhost::WebBrowserComponent::RecordedEvent> tick (double stepMs = 33.0)
    {
        view().clearRecordedEvents();
        nowMs += stepMs;
        editor->timerCallback();
        return view().getRecordedEvents();
    }

    static const juce::var* find (const std::vector<webhost::WebBrowserComponent::RecordedEvent>& events, const char* name)
    {
        for (const auto& e : events)
            if (e.name.toString() == name)
                return &e.payload;
        return nullptr;
    }

    juce::var call (const char* name, const juce::Array<juce::var>& args = {})
    {
        juce::var answer ("<no answer>");
        int answers = 0;
        EXPECT_TRUE (view().invokeNativeFunctionForTesting (name, args, [&] (juce::var v) { answer = v; ++answers; })) << name;
        EXPECT_EQ (answers, 1) << name << " answers once, before it returns";
        return answer;
    }

    /** Feeds the processor until its history holds `values` values (active, no play head). */
    void growHistory (std::uint64_t values)
    {
        rig.processor.setPlayHead (nullptr);
        while (rig.processor.getEngine().getHistoryCount() < values)
            rig.block();
        ASSERT_EQ (rig.processor.getEngine().getHistoryCount(), values);
    }

    ProcessorRig rig;
    double nowMs = 1000.0;
    std::unique_ptr<bcp::BrevantCaldenEditor> editor;
};

//==============================================================================
TEST_F (CaldenEditorTest, OpensAtItsSizeWithinTheLimits)
{
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1448, 968));
    EXPECT_EQ (view().getBounds(), editor->getLocalBounds());

    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    struct Case { int width, height; };
    for (const auto& request : { Case { 3000, 2000 }, Case { 1000, 600 }, Case { 200, 100 } })
    {
        SCOPED_TRACE (juce::String (request.width) + " x " + juce::String (request.height));
        juce::Rectangle<int> bounds (0, 0, request.width, request.height);
        constrainer->checkBounds (bounds, editor->getBounds(), {}, false, false, true, true);
        if (request.width > 2896)
        {
            EXPECT_EQ (bounds.getWidth(), 2896);
            EXPECT_EQ (bounds.getHeight(), 1936);
        }
        EXPECT_NEAR ((double) bounds.getWidth() / bounds.getHeight(), 1448.0 / 968.0, 0.002) << "at the aspect ratio";
        EXPECT_GE (bounds.getWidth(), 1160);
        EXPECT_GE (bounds.getHeight(), 776);
        EXPECT_LE (bounds.getWidth(), 2896);
        EXPECT_LE (bounds.getHeight(), 1936);

        editor->setBounds (bounds);
        EXPECT_EQ (view().getBounds(), editor->getLocalBounds()) << "the page fills the editor";
    }
}

TEST_F (CaldenEditorTest, ServesThePageThroughItsProvider)
{
    std::optional<webhost::WebBrowserComponent::Resource> page;
    view().requestResourceForTesting ("/", [&] (auto r) { page = std::move (r); });
    ASSERT_TRUE (page.has_value());
    EXPECT_EQ (page->mimeType, "text/html; charset=utf-8");
    const auto html = juce::String::fromUTF8 (reinterpret_cast<const char*> (page->data.data()), (int) page->data.size());
    EXPECT_TRUE (html.contains ("<script src=\"ui/native-engine.js\"></script>"));
    EXPECT_TRUE (html.contains ("&#8722;14"));

    bool answered = false;
    view().requestResourceForTesting ("/engine/demo-engine.js", [&] (auto r) { answered = true; EXPECT_FALSE (r.has_value()); });
    EXPECT_TRUE (answered);
}

//==============================================================================
// History rides on every 15th tick, and on every tick while it has fewer than two values.
TEST_F (CaldenEditorTest, HistoryCadenceFollowsTheHistoryLength)
{
    struct Case { std::uint64_t values; bool everyTick; double span; };

    for (const auto& c : { Case { 0, true, 0.0 }, Case { 1, true, 0.1 }, Case { 2, false, 0.2 }, Case { 40, false, 4.0 } })
    {
        SCOPED_TRACE (juce::String ((int) c.values) + " history values");
        growHistory (c.values);
        openEditor();

        for (int t = 1; t <= 31; ++t)
        {
            SCOPED_TRACE ("tick " + juce::String (t));
            const auto events = tick();
            const auto* frame = find (events, "bc_frame");
            ASSERT_NE (frame, nullptr);

            const bool expected = c.everyTick || t % 15 == 0;
            ASSERT_EQ (frame->hasProperty ("hist"), expected);
            ASSERT_EQ (frame->hasProperty ("histSpan"), expected);
            if (expected)
            {
                EXPECT_EQ ((*frame)["hist"].size(), (int) c.values);
                EXPECT_DOUBLE_EQ ((double) (*frame)["histSpan"], c.span);
            }
        }
    }
}

// The tick hands the engine the real time since the previous one: with no time passed the fast
// spectrum stands still; half a second later it has all but reached the new level (time constant
// 0.06 s), where a nominal 33 ms would have moved it less than half way.
TEST_F (CaldenEditorTest, FramesUseTheRealTimeBetweenTicks)
{
    rig.processor.setPlayHead (nullptr);
    for (int k = 0; k < 3; ++k)
        rig.block();
    tick();   // the first frame takes the spectrum as it is

    rig.buffer.clear();
    juce::MidiBuffer midi;
    for (int k = 0; k < 3; ++k)
        rig.processor.processBlock (rig.buffer, midi);

    const auto peak = [] (const std::vector<webhost::WebBrowserComponent::RecordedEvent>& events)
    {
        const auto* frame = find (events, "bc_frame");
        double highest = -1000.0;
        for (const auto& v : *(*frame)["spec"].getArray())
            highest = std::max (highest, (double) v);
        return highest;
    };

    const double loud = peak (tick (0.0));
    EXPECT_GT (loud, -60.0);
    EXPECT_EQ (peak (tick (0.0)), loud) << "no time passed, nothing moves";
    EXPECT_LT (peak (tick (500.0)), loud - 30.0) << "0.5 s: most of the way to silence";
}

//==============================================================================
TEST_F (CaldenEditorTest, StateGoesOutOncePerChangeOfThePlayingFlag)
{
    const auto stateEvents = [this]
    {
        const auto events = tick();
        int count = 0;
        for (const auto& e : events)
            count += e.name.toString() == "bc_state" ? 1 : 0;
        return count;
    };

    EXPECT_EQ (stateEvents(), 0) << "stopped, as the editor started";

    rig.blockAt (3.0, true);
    const auto events = tick();
    ASSERT_EQ (events.size(), 2u);
    EXPECT_EQ (events[0].name.toString(), "bc_frame");
    EXPECT_TRUE ((bool) events[0].payload["playing"]);
    EXPECT_EQ (events[1].name.toString(), "bc_state");
    EXPECT_TRUE ((bool) events[1].payload["playing"]);
    EXPECT_EQ (events[1].payload["version"], juce::var ("1.0.0"));
    EXPECT_EQ (stateEvents(), 0);

    rig.blockAt (3.1, false);
    EXPECT_EQ (stateEvents(), 1);
    EXPECT_EQ (stateEvents(), 0);

    // Hidden: nothing is sent, but the flag is taken in, so showing again sends no stale state.
    rig.blockAt (3.2, true);
    view().setVisible (false);
    EXPECT_TRUE (tick().empty());
    view().setVisible (true);
    EXPECT_EQ (stateEvents(), 0);

    // A new editor while the host plays says so on its first tick.
    openEditor();
    EXPECT_EQ (stateEvents(), 1);
}

TEST_F (CaldenEditorTest, GetStateAnswersTheSettingsInTheirOrder)
{
    const auto state = call ("bc_getState", { "ignored" });
    EXPECT_EQ (webhost::toStrictJson (state),
               R"({"ui":{"target":"streaming","view":"spectrum","hold":true,"average":true,"range":"full",)"
               R"("resolution":"oct3","slope":0,"autoReset":true},"playing":false,"version":"1.0.0"})");
}

// bc_set stores one accepted setting as given and always answers true; it sends no state back.
TEST_F (CaldenEditorTest, SetStoresAcceptedKeysAndAlwaysAnswersTrue)
{
    // The keys are vars, not character arrays: JUCE's Array would read { "slope", 3 } as three chars.
    using V = juce::var;
    struct Case { const char* what; juce::Array<juce::var> args; };
    const Case cases[] {
        { "slope 3",               { V ("slope"), 3 } },
        { "an unknown key",        { V ("foo"), 1 } },
        { "a key without a value", { "slope" } },
        { "nothing",               {} },
        { "resolution oct6",       { "resolution", "oct6", "extra argument" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (call ("bc_set", c.args), juce::var (true));
    }

    const auto& ui = rig.processor.getUiState();
    EXPECT_EQ (ui["slope"], juce::var (3));
    EXPECT_FALSE (ui.hasProperty ("foo"));
    EXPECT_EQ (ui.getNumProperties(), 8);
    EXPECT_EQ (rig.processor.getEngine().getSpectrumMode(), 3);
    EXPECT_TRUE (view().getRecordedEvents().empty()) << "no bc_state follows";
}

// The audio thread performs the reset at its next block; a host that calls no block while stopped
// may not run it for a long time. Meanwhile every frame carries the reset's values, never the old
// figures back on a page that already shows "Measurement reset".
TEST_F (CaldenEditorTest, FramesCarryTheResetValuesUntilTheAudioThreadResets)
{
    rig.processor.setPlayHead (nullptr);
    for (int k = 0; k < 40; ++k)
        rig.block();
    for (int t = 0; t < 20; ++t)
        tick();
    const auto measuringEvents = tick (500.0);
    const auto* measuring = find (measuringEvents, "bc_frame");
    ASSERT_NE (measuring, nullptr);
    ASSERT_FALSE ((*measuring)["I"].isVoid());
    ASSERT_EQ ((double) (*measuring)["measured"], 4.0);

    EXPECT_EQ (call ("bc_reset"), juce::var (true));
    for (int t = 1; t <= 20; ++t)
    {
        SCOPED_TRACE ("tick " + juce::String (t) + " with no block");
        const auto events = tick (t % 2 == 0 ? 500.0 : 33.0);
        const auto* frame = find (events, "bc_frame");
        ASSERT_NE (frame, nullptr);
        for (const auto* key : { "M", "S", "I", "maxM", "maxS", "tpMax" })
            EXPECT_TRUE ((*frame)[key].isVoid()) << key;
        EXPECT_EQ ((double) (*frame)["lra"], 0.0);
        EXPECT_EQ ((double) (*frame)["measured"], 0.0);
        ASSERT_TRUE (frame->hasProperty ("hist")) << "an empty history rides on every tick";
        EXPECT_EQ ((*frame)["hist"].size(), 0);
        EXPECT_EQ ((double) (*frame)["histSpan"], 0.0);
    }

    rig.block();
    const auto afterEvents = tick (500.0);
    const auto* after = find (afterEvents, "bc_frame");
    ASSERT_NE (after, nullptr);
    EXPECT_EQ ((double) (*after)["measured"], 0.1) << "a new measurement from the next block on";
    EXPECT_TRUE ((*after)["I"].isVoid());
}

// The host restores the state (undo, a preset, revert) while the page is open: the page hears the
// restored settings on the next tick, once; a hidden page hears them when it is shown again.
TEST_F (CaldenEditorTest, RestoredStateGoesOutOnTheNextTick)
{
    const auto stateEvents = [this] (double stepMs = 33.0)
    {
        std::vector<juce::var> states;
        for (const auto& e : tick (stepMs))
            if (e.name.toString() == "bc_state")
                states.push_back (e.payload);
        return states;
    };
    const auto savedWith = [] (const char* key, const juce::var& value)
    {
        bcp::BrevantCaldenProcessor other;
        other.setUiProperty (key, value);
        juce::MemoryBlock blob;
        other.getStateInformation (blob);
        return blob;
    };

    EXPECT_TRUE (stateEvents().empty());

    const auto offBlob = savedWith ("autoReset", false);
    rig.processor.setStateInformation (offBlob.getData(), (int) offBlob.getSize());
    auto states = stateEvents();
    ASSERT_EQ (states.size(), 1u);
    EXPECT_EQ (states[0]["ui"]["autoReset"], juce::var (false)) << "reset on replay: off, as restored";
    EXPECT_TRUE (stateEvents().empty()) << "once";

    // A blob the state check refuses restores nothing and tells the page nothing.
    const char junk[] = "not a state";
    rig.processor.setStateInformation (junk, (int) sizeof (junk));
    EXPECT_TRUE (stateEvents().empty());

    view().setVisible (false);
    const auto broadcastBlob = savedWith ("target", "broadcast");
    rig.processor.setStateInformation (broadcastBlob.getData(), (int) broadcastBlob.getSize());
    EXPECT_TRUE (tick().empty());
    view().setVisible (true);
    states = stateEvents();
    ASSERT_EQ (states.size(), 1u) << "kept for the page until it is shown";
    EXPECT_EQ (states[0]["ui"]["target"], juce::var ("broadcast"));
    EXPECT_EQ (states[0]["ui"]["autoReset"], juce::var (true));

    // With the playing flag changing on the same tick, one state carries both.
    rig.processor.setStateInformation (offBlob.getData(), (int) offBlob.getSize());
    rig.blockAt (1.0, true);
    states = stateEvents();
    ASSERT_EQ (states.size(), 1u);
    EXPECT_TRUE ((bool) states[0]["playing"]);
    EXPECT_EQ (states[0]["ui"]["autoReset"], juce::var (false));

    // A new editor's page asks for the state itself: a restore from before it is not sent again.
    rig.blockAt (1.1, false);
    rig.processor.setStateInformation (broadcastBlob.getData(), (int) broadcastBlob.getSize());
    openEditor();
    EXPECT_TRUE (stateEvents().empty());
}

//==============================================================================
/** A desktop opener that appends each run's arguments to a file as one line: their count, then
    each one, separated by the unit separator. */
class RecordingOpener
{
public:
    RecordingOpener()
    {
        script.replaceWithText ("#!/bin/sh\nIFS=$(printf '\\037')\nprintf '%s\\n' \"$#$IFS$*\" >> '" + log.getFullPathName() + "'\n",
                                false, false, "\n");
        chmod (script.getFullPathName().toRawUTF8(), 0700);
        webhost::setDesktopOpenerProgram (script.getFullPathName());
    }

    ~RecordingOpener() { webhost::setDesktopOpenerProgram ("xdg-open"); }

    /** The runs so far, once there are at least `runs`. */
    juce::StringArray waitForRuns (int runs) const
    {
        juce::StringArray lines;
        bmtest::pumpMessagesUntil ([&]
        {
            lines.clear();
            lines.addLines (log.loadFileAsString());
            lines.removeEmptyStrings();
            return lines.size() >= runs;
        });
        return lines;
    }

    bmtest::TempFolder temp;
    juce::File script = temp.child ("opener.sh"), log = temp.child ("runs.txt");
};

TEST_F (CaldenEditorTest, OpenUrlOpensOnlyTheMakersSiteWithoutAShell)
{
    RecordingOpener opener;
    const auto site = juce::String (webhost::makerSiteHost);
    const auto planted = opener.temp.child ("planted");
    const auto injection = "https://" + site + "/$(touch${IFS}" + planted.getFullPathName() + ")";

    struct Case { juce::String what; juce::Array<juce::var> args; bool opens; };
    const Case cases[] {
        { "the bare host",             { "https://" + site + "/" },                       true },
        { "the www form with a path",  { "https://www." + site + "/master?x=1#top" },     true },
        { "shell syntax stays text",   { injection },                                     true },
        { "another host",              { "https://elsewhere.example/" },                  false },
        { "plain http",                { "http://" + site + "/" },                        false },
        { "a longer host",             { "https://" + site + ".evil.example/" },          false },
        { "user info",                 { "https://" + site + "@evil.example/" },          false },
        { "a port",                    { "https://" + site + ":8443/" },                  false },
        { "shell syntax with a space", { "https://" + site + "/$(touch " + planted.getFullPathName() + ")" }, false },
        { "upper-case scheme",         { "HTTPS://" + site + "/" },                       false },
        { "a number",                  { 42 },                                            false },
        { "no parameter",              {},                                                false },
    };

    juce::StringArray expectedRuns;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (call ("bc_openUrl", c.args), juce::var (c.opens));
        if (c.opens)
            expectedRuns.add ("1\037" + c.args[0].toString());
    }

    // Each run is a process of its own: they may finish in any order.
    auto runs = opener.waitForRuns (expectedRuns.size());
    runs.sort (false);
    expectedRuns.sort (false);
    EXPECT_EQ (runs.joinIntoString ("\n"), expectedRuns.joinIntoString ("\n")) << "one argument each, exactly the address";
    EXPECT_FALSE (planted.exists()) << "nothing ran the address through a shell";
}

} // namespace
