#include "FrameCodec.h"
#include "PageBridge.h"
#include "StrictJson.h"

#include <gtest/gtest.h>

namespace
{
using webhost::PageBridge;
using webhost::WebBrowserComponent;
using Completion = WebBrowserComponent::NativeFunctionCompletion;

/** What left the bridge for the page, in order, as "name json". */
struct PageSide
{
    std::vector<juce::String> received;
    PageBridge::Sink sink() { return [this] (const juce::String& n, const juce::String& j) { received.push_back (n + " " + j); }; }
};

juce::String invokeMessage (const juce::String& name, const juce::String& paramsJson, int resultId)
{
    return "{\"eventId\":\"__juce__invoke\",\"payload\":{\"name\":\"" + name + "\",\"params\":" + paramsJson
           + ",\"resultId\":" + juce::String (resultId) + "}}";
}

/** A bridge with a few typical native functions: immediate answers of each kind, a late one, and
    one that emits events before it answers. */
class PageBridgeTest : public ::testing::Test
{
protected:
    PageBridgeTest()
    {
        auto options = WebBrowserComponent::Options()
            .withNativeFunction ("echoObject", [] (const juce::Array<juce::var>& args, Completion done)
            {
                auto o = std::make_unique<juce::DynamicObject>();
                o->setProperty ("count", args.size());
                o->setProperty ("first", args.isEmpty() ? juce::var() : args[0]);
                done (juce::var (o.release()));
            })
            .withNativeFunction ("isOn", [] (const juce::Array<juce::var>&, Completion done) { done (true); })
            .withNativeFunction ("level", [] (const juce::Array<juce::var>&, Completion done) { done (-std::numeric_limits<double>::infinity()); })
            .withNativeFunction ("later", [this] (const juce::Array<juce::var>&, Completion done) { pending.push_back (std::move (done)); })
            .withNativeFunction ("twice", [] (const juce::Array<juce::var>&, Completion done) { done (1); done (2); })
            .withNativeFunction ("chatty", [this] (const juce::Array<juce::var>&, Completion done)
            {
                bridge->emit ("step", 1);
                bridge->emit ("step", 2);
                done ("finished");
            })
            .withEventListener ("ping", [this] (const juce::var& payload) { pings.add (payload); });

        bridge = std::make_unique<PageBridge> (options, page.sink());
    }

    PageSide page;
    std::unique_ptr<PageBridge> bridge;
    std::vector<Completion> pending;
    juce::Array<juce::var> pings;
};

TEST_F (PageBridgeTest, InvokeAnswersWithCompleteEnvelopeOfEachKind)
{
    bridge->handlePageMessageJson (invokeMessage ("echoObject", "[\"a\",2]", 1));
    bridge->handlePageMessageJson (invokeMessage ("isOn", "[]", 2));
    bridge->handlePageMessageJson (invokeMessage ("level", "[]", 3));
    bridge->handlePageMessageJson (invokeMessage ("nobody", "[]", 4));
    bridge->handlePageMessageJson ("{\"eventId\":\"__juce__invoke\",\"payload\":{\"name\":\"echoObject\",\"params\":\"notAnArray\",\"resultId\":5}}");

    EXPECT_EQ (page.received, (std::vector<juce::String> {
        "__juce__complete {\"promiseId\":1,\"result\":{\"count\":2,\"first\":\"a\"}}",
        "__juce__complete {\"promiseId\":2,\"result\":true}",
        "__juce__complete {\"promiseId\":3,\"result\":null}",
        "__juce__complete {\"promiseId\":4,\"result\":null}",
        "__juce__complete {\"promiseId\":5,\"result\":{\"count\":0,\"first\":null}}",
    }));
}

TEST_F (PageBridgeTest, CompletionsAreOneShotAcrossCopies)
{
    bridge->handlePageMessageJson (invokeMessage ("twice", "[]", 9));
    bridge->handlePageMessageJson (invokeMessage ("later", "[]", 10));

    ASSERT_EQ (pending.size(), 1u);
    auto copy = pending[0];
    copy ("first");
    pending[0] ("second");

    EXPECT_EQ (page.received, (std::vector<juce::String> {
        "__juce__complete {\"promiseId\":9,\"result\":1}",
        "__juce__complete {\"promiseId\":10,\"result\":\"first\"}",
    }));
}

TEST_F (PageBridgeTest, EventsAndCompletionsLeaveInTheOrderIssued)
{
    bridge->handlePageMessageJson (invokeMessage ("later", "[]", 1));
    bridge->handlePageMessageJson (invokeMessage ("later", "[]", 2));
    bridge->emit ("tick", 0);
    bridge->handlePageMessageJson (invokeMessage ("chatty", "[]", 3));
    pending[1] ("b");
    bridge->emit ("tick", 1);
    pending[0] ("a");

    EXPECT_EQ (page.received, (std::vector<juce::String> {
        "tick 0",
        "step 1",
        "step 2",
        "__juce__complete {\"promiseId\":3,\"result\":\"finished\"}",
        "__juce__complete {\"promiseId\":2,\"result\":\"b\"}",
        "tick 1",
        "__juce__complete {\"promiseId\":1,\"result\":\"a\"}",
    }));
}

TEST_F (PageBridgeTest, ALateAnswerAfterTheBridgeIsGoneDoesNothing)
{
    bridge->handlePageMessageJson (invokeMessage ("later", "[]", 1));
    bridge.reset();
    pending[0] ("too late");
    EXPECT_TRUE (page.received.empty());
}

TEST_F (PageBridgeTest, OtherPageEventsReachTheirListenersAndMalformedMessagesAreIgnored)
{
    bridge->handlePageMessageJson ("{\"eventId\":\"ping\",\"payload\":{\"n\":1}}");
    bridge->handlePageMessageJson ("{\"eventId\":\"pong\",\"payload\":2}");
    bridge->handlePageMessageJson ("not json");
    bridge->handlePageMessageJson ("[\"ping\"]");
    bridge->handlePageMessageJson ("{\"eventId\":5}");
    bridge->handlePageMessageJson ("{\"eventId\":\"__juce__invoke\",\"payload\":null,\"x\":1}");

    ASSERT_EQ (pings.size(), 1);
    EXPECT_EQ (static_cast<int> (pings[0]["n"]), 1);
    EXPECT_EQ (page.received, (std::vector<juce::String> { "__juce__complete {\"promiseId\":null,\"result\":null}" }));
}

// A page is code we do not control once something is injected into it: what it sends is read with
// limits, and what breaks them never reaches JUCE's parser (which recurses without limit).
TEST_F (PageBridgeTest, DeepHugeOrLooseMessagesAreDroppedBeforeJucesParser)
{
    const auto nestedArrays = [] (int levels) { return juce::String::repeatedString ("[", levels) + juce::String::repeatedString ("]", levels); };
    const auto nestedObjects = [] (int levels) { return juce::String::repeatedString ("{\"a\":", levels) + "1" + juce::String::repeatedString ("}", levels); };
    const auto ping = [] (const juce::String& payload) { return "{\"eventId\":\"ping\",\"payload\":" + payload + "}"; };
    const auto envelopeBytes = ping ("\"\"").getNumBytesAsUTF8();
    const auto stringOfBytes = [] (std::size_t n) { return "\"" + juce::String::repeatedString ("x", (int) n) + "\""; };

    struct Case
    {
        const char* what;
        juce::String message;
        bool delivered;
    };

    const Case cases[] {
        { "64 levels with the envelope", ping (nestedArrays (63)), true },
        { "65 levels", ping (nestedArrays (64)), false },
        { "arrays nested 200 000 deep", ping (nestedArrays (200000)), false },
        { "objects nested 200 000 deep", ping (nestedObjects (200000)), false },
        { "just within the size limit", ping (stringOfBytes (webhost::maxPageMessageBytes - envelopeBytes)), true },
        { "one byte over it", ping (stringOfBytes (webhost::maxPageMessageBytes - envelopeBytes + 1)), false },
        { "a trailing comma", ping ("[1,]"), false },
        { "a single-quoted string", ping ("'x'"), false },
        { "a bare word", ping ("undefined"), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        pings.clear();
        bridge->handlePageMessageJson (c.message);
        EXPECT_EQ (pings.size(), c.delivered ? 1 : 0);
    }
}

//==============================================================================
/** The recording backend, as the hosts' tests use it. */
class RecordingViewTest : public ::testing::Test
{
protected:
    RecordingViewTest()
        : view (WebBrowserComponent::Options()
                    .withBackend (WebBrowserComponent::Backend::recording)
                    .withNativeFunction ("later", [this] (const juce::Array<juce::var>&, Completion done) { pending.push_back (std::move (done)); })
                    .withAsyncResourceProvider ([this] (const juce::String& path, WebBrowserComponent::ResourceResponder r)
                    {
                        requestedPaths.add (path);
                        responders.push_back (std::move (r));
                    }))
    {
        host.addAndMakeVisible (view);
    }

    juce::Component host;
    WebBrowserComponent view;
    std::vector<Completion> pending;
    std::vector<WebBrowserComponent::ResourceResponder> responders;
    juce::StringArray requestedPaths;
};

juce::StringArray names (const std::vector<WebBrowserComponent::RecordedEvent>& events)
{
    juce::StringArray out;

    for (const auto& e : events)
        out.add (e.name.toString() + " " + e.json);

    return out;
}

// The view's own visibility flag decides, not its parents' or its window's: a page whose window
// is minimised or covered must still hear of the work it waits for.
TEST_F (RecordingViewTest, RecordsEventsWhileTheViewItselfIsVisibleAndDropsTheRest)
{
    view.emitEventIfBrowserIsVisible ("hostHidden", std::numeric_limits<double>::quiet_NaN());
    host.setVisible (true);
    view.setVisible (false);
    view.emitEventIfBrowserIsVisible ("viewHidden", 2);
    view.setVisible (true);
    view.emitEventIfBrowserIsVisible ("again", juce::Array<juce::var> { 1.5, "x" });

    EXPECT_EQ (names (view.getRecordedEvents()), juce::StringArray ({ "hostHidden null", "again [1.5,\"x\"]" }));
    EXPECT_TRUE (view.getRecordedEvents()[0].payload.isVoid());
    EXPECT_EQ (view.getRecordedEvents()[1].payload[1], juce::var ("x"));

    view.clearRecordedEvents();
    EXPECT_TRUE (view.getRecordedEvents().empty());
}

TEST_F (RecordingViewTest, TestInvocationsReachFunctionsByNameAndAnswerOnce)
{
    std::vector<juce::var> answers;
    EXPECT_FALSE (view.invokeNativeFunctionForTesting ("missing", {}, [&] (juce::var v) { answers.push_back (v); }));
    EXPECT_TRUE (view.invokeNativeFunctionForTesting ("later", { 3 }, [&] (juce::var v) { answers.push_back (v); }));
    EXPECT_TRUE (answers.empty());

    pending[0] (juce::var (7));
    pending[0] (juce::var (8));
    EXPECT_EQ (answers, std::vector<juce::var> { juce::var (7) });
}

TEST_F (RecordingViewTest, ResourceRequestsMayBeAnsweredLaterAndOnlyOnce)
{
    std::vector<std::optional<WebBrowserComponent::Resource>> answers;
    view.requestResourceForTesting ("/", [&] (auto r) { answers.push_back (std::move (r)); });
    view.requestResourceForTesting ("/missing.js", [&] (auto r) { answers.push_back (std::move (r)); });

    EXPECT_EQ (requestedPaths, juce::StringArray ({ "/", "/missing.js" }));
    ASSERT_TRUE (answers.empty());

    responders[1] (std::nullopt);
    responders[0] (WebBrowserComponent::Resource { { std::byte { 'h' } }, "text/html; charset=utf-8" });
    responders[0] (std::nullopt);

    ASSERT_EQ (answers.size(), 2u);
    EXPECT_FALSE (answers[0].has_value());
    ASSERT_TRUE (answers[1].has_value());
    EXPECT_EQ (answers[1]->mimeType, juce::String ("text/html; charset=utf-8"));
}

} // namespace
