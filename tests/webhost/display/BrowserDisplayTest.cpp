#include "DisplayTest.h"
#include "PageHarness.h"

#include "HelperBrowser.h"
#include "StrictJson.h"

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstdlib>

namespace webhosttest
{
namespace
{

void takeScreenshotIfAsked()
{
    if (const char* path = std::getenv ("BREVANT_WEBHOST_SCREENSHOT"))
    {
        juce::ChildProcess import;
        ASSERT_TRUE (import.start (juce::StringArray { "import", "-window", "root", path }));
        pumpUntil ([&] { return ! import.isRunning(); });
    }
}

//==============================================================================
TEST_F (DisplayTest, BackendExistsBeforePageScriptsAndCallsRoundTrip)
{
    PageHarness page ("Sorlin");
    page.open ("index.html");

    ASSERT_TRUE (page.waitForReport ("waitingForLate")) << "the page never called back";
    EXPECT_EQ (page.report ("early"), juce::var (true)) << "window.__JUCE__ was missing when the page's first script ran";
    EXPECT_EQ (page.reportJson ("functions"), juce::String ("[\"report\",\"echo\",\"isTrue\",\"number\",\"later\",\"forged\"]"));
    EXPECT_EQ (page.reportJson ("echoObject"),
               juce::String::fromUTF8 ("{\"a\":1,\"text\":\"bell\\u0007 quote\\\" \xc3\xa9\xf0\x9f\x98\x80\",\"list\":[1,2.5,null]}"));
    EXPECT_EQ (page.report ("bool"), juce::var (true));
    EXPECT_EQ (static_cast<double> (page.report ("number")), 42.5);

    // The late answer: the page waits until the test answers.
    ASSERT_EQ (page.laterCompletions.size(), 1u);
    pumpFor (200);
    EXPECT_EQ (page.reports.count ("late"), 0u);
    page.laterCompletions[0] (juce::JSON::parse ("{\"chosen\":[\"/a.wav\"]}"));
    ASSERT_TRUE (page.waitForReport ("ready"));
    EXPECT_EQ (page.reportJson ("late"), juce::String ("{\"chosen\":[\"/a.wav\"]}"));

    pumpFor (300);
    takeScreenshotIfAsked();
}

TEST_F (DisplayTest, EventsArriveInOrderAsDataAndNotWhileHidden)
{
    PageHarness page ("Sorlin");
    page.open ("index.html");
    ASSERT_TRUE (page.waitForReport ("waitingForLate"));

    auto& view = page.getView();
    auto payload = std::make_unique<juce::DynamicObject>();
    payload->setProperty ("s", juce::String ("a") + juce::String::charToString (7) + "b\"</script>");
    payload->setProperty ("n", std::numeric_limits<double>::quiet_NaN());
    view.emitEventIfBrowserIsVisible ("tick", 1);
    view.emitEventIfBrowserIsVisible ("tick", juce::var (payload.release()));
    view.setVisible (false);
    view.emitEventIfBrowserIsVisible ("tick", "hidden");
    view.setVisible (true);
    view.emitEventIfBrowserIsVisible ("tick", 3);
    page.laterCompletions.at (0) ("answer");
    view.emitEventIfBrowserIsVisible ("probe", 0);
    view.emitEventIfBrowserIsVisible ("tick", 4);
    view.emitEventIfBrowserIsVisible ("flush", {});

    ASSERT_TRUE (page.waitForReport ("events"));
    EXPECT_EQ (page.reportJson ("events"),
               juce::String ("[\"tick:1\",\"tick:{\\\"s\\\":\\\"a\\\\u0007b\\\\\\\"</script>\\\",\\\"n\\\":null}\",")
               + "\"tick:3\",\"complete:\\\"answer\\\"\",\"tick:4\"]");
}

// A minimised (or covered) window's page still gets its events: it may be waiting for the end of
// an analysis, which would otherwise never settle.
TEST_F (DisplayTest, EventsReachThePageOfAMinimisedWindow)
{
    PageHarness page ("Sorlin");
    page.open ("index.html");
    ASSERT_TRUE (page.waitForReport ("waitingForLate"));

    // What a window manager does when the user minimises the window: it unmaps the window and
    // marks it iconic.
    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const auto window = reinterpret_cast<Window> (page.getPeer()->getNativeHandle());
    const auto wmState = XInternAtom (display, "WM_STATE", False);
    const long iconic[2] { IconicState, None };
    XUnmapWindow (display, window);
    XChangeProperty (display, window, wmState, wmState, 32, PropModeReplace, reinterpret_cast<const unsigned char*> (iconic), 2);
    XSync (display, False);
    XCloseDisplay (display);
    ASSERT_TRUE (page.getPeer()->isMinimised());

    auto& view = page.getView();
    view.emitEventIfBrowserIsVisible ("tick", 1);
    page.laterCompletions.at (0) ("answer");
    view.emitEventIfBrowserIsVisible ("tick", 2);
    view.emitEventIfBrowserIsVisible ("flush", {});

    ASSERT_TRUE (page.waitForReport ("events")) << "the minimised page heard nothing";
    EXPECT_EQ (page.reportJson ("events"), juce::String ("[\"tick:1\",\"complete:\\\"answer\\\"\",\"tick:2\"]"));
}

// Product pages run script from their own files only: markup injected into one cannot run any.
TEST_F (DisplayTest, OnlyPagesThatAskMayRunInlineScript)
{
    struct Case
    {
        const char* what;
        bool inlineScripts;
        const char* ran;
    };

    const Case cases[] {
        { "a product page", false, "{\"own\":true,\"inline\":false,\"handler\":false,\"injected\":false}" },
        { "a test page that allows it", true, "{\"own\":true,\"inline\":true,\"handler\":true,\"injected\":true}" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PageHarness page ("Sorlin", { c.inlineScripts, false });
        page.open ("policy.html");

        ASSERT_TRUE (page.waitForReport ("ran"));
        EXPECT_EQ (page.reportJson ("ran"), juce::String (c.ran));
        const auto scriptPolicy = page.report ("csp").toString().fromFirstOccurrenceOf ("script-src", true, false).upToFirstOccurrenceOf (";", false, false);
        EXPECT_EQ (scriptPolicy, juce::String (c.inlineScripts ? "script-src 'self' 'unsafe-inline'" : "script-src 'self'"));
    }
}

TEST_F (DisplayTest, MissingPathIsNotFoundAndServedHtmlCarriesAPolicy)
{
    PageHarness page ("Sorlin");
    page.open ("fetch.html");

    ASSERT_TRUE (page.waitForReport ("csp"));
    EXPECT_EQ (page.report ("missingStatus"), juce::var (404));
    EXPECT_EQ (page.report ("pageStatus"), juce::var (200));
    EXPECT_TRUE (page.report ("csp").toString().contains ("default-src 'self'"));

    // A resource answered later, as a provider reading on a worker thread would.
    ASSERT_TRUE (pumpUntil ([&] { return ! page.slowResponders.empty(); }));
    pumpFor (100);
    const std::string json = "{\"late\":true}";
    const auto* bytes = reinterpret_cast<const std::byte*> (json.data());
    page.slowResponders[0] (WebBrowserComponent::Resource { { bytes, bytes + json.size() }, "application/json" });

    ASSERT_TRUE (page.waitForReport ("origin"));
    EXPECT_EQ (page.reportJson ("slow"), juce::String ("{\"late\":true}"));
    EXPECT_EQ (page.report ("eval"), juce::var ("blocked")) << "the policy must forbid eval";
    EXPECT_EQ (page.report ("origin"), juce::var ("juce://juce.backend")) << "the scheme must give the page a real origin";
}

TEST_F (DisplayTest, LocalStorageSurvivesARestartAndIsSeparatePerEdition)
{
    {
        PageHarness page ("Sorlin");
        page.open ("storage.html?write=kept");
        ASSERT_TRUE (page.waitForReport ("stored"));
        EXPECT_TRUE (page.report ("before").isVoid());
        EXPECT_EQ (page.report ("stored"), juce::var ("kept"));
    }

    {
        PageHarness page ("Sorlin");
        page.open ("storage.html");
        ASSERT_TRUE (page.waitForReport ("stored"));
        EXPECT_EQ (page.report ("before"), juce::var ("kept")) << "local storage did not survive the restart";
    }

    {
        PageHarness page ("Tandrel");
        page.open ("storage.html");
        ASSERT_TRUE (page.waitForReport ("stored"));
        EXPECT_TRUE (page.report ("before").isVoid()) << "another edition saw Sorlin's storage";
    }

    EXPECT_TRUE (dataHome.getChildFile ("Brevant/WebView2/Sorlin").isDirectory());
    EXPECT_TRUE (dataHome.getChildFile ("Brevant/WebView2/Tandrel").isDirectory());
}

TEST_F (DisplayTest, NavigationAwayLinksAndNewWindowsAreRefused)
{
    PageHarness page ("Sorlin");
    page.open ("navigation.html");

    // The page tries a window, a link, a link to a new window, another origin and file://.
    ASSERT_TRUE (page.waitForReport ("stillHere"));
    EXPECT_EQ (page.report ("windowOpen"), juce::var ("null"));
    EXPECT_EQ (page.report ("stillHere"), juce::var ("juce://juce.backend/navigation.html"));
    EXPECT_EQ (page.reports.count ("early"), 0u) << "a link navigated the view to index.html";
    // WebKit itself stops a page's file:// navigation before asking; the rest reach our policy:
    // the link, window.open and the new-window link (each to index.html) and the other origin.
    auto refused = page.refusedUrls;
    refused.sort (false);
    EXPECT_EQ (refused.joinIntoString (" "), "https://example.com/ juce://juce.backend/index.html "
                                             "juce://juce.backend/index.html juce://juce.backend/index.html");

    // The host asks for something outside the root: the component and the helper both refuse it.
    page.getView().goToURL ("file:///etc/hostname");
    page.helper()->goToURL ("file:///etc/hostname");
    ASSERT_TRUE (pumpUntil ([&] { return page.refusedUrls.contains ("file:///etc/hostname"); }));
    pumpFor (500);
    EXPECT_EQ (page.refusedUrls.size(), 5) << "the component let a URL outside the root through";

    page.reports.erase ("stillHere");
    page.getView().goToURL ("juce://juce.backend/navigation.html");
    ASSERT_TRUE (page.waitForReport ("stillHere")) << "a URL under the root must still load";
}

TEST_F (DisplayTest, MessagesFromAForeignFrameAreIgnored)
{
    PageHarness page ("Sorlin");
    page.open ("iframe.html");

    ASSERT_TRUE (page.waitForReport ("iframeDone"));
    const auto done = page.report ("iframeDone");
    std::cout << "foreign frame: " << webhost::toStrictJson (done) << std::endl;
    EXPECT_EQ (done["origin"], juce::var ("null")) << "the test frame should have an opaque origin";
    EXPECT_EQ (done["reachedParent"], juce::var (false));
    EXPECT_EQ (page.forgedCalls, 0);
}

//==============================================================================
/** Drops one file with the XDND test tool onto window at the harness-relative point. */
int dropWithTool (PageHarness& page, unsigned long window, juce::Point<int> local, const juce::String& file)
{
    const auto screen = page.localPointToGlobal (local);
    juce::ChildProcess tool;

    if (! tool.start (juce::StringArray { XDND_DROP_TOOL, juce::String (window), juce::String (screen.x), juce::String (screen.y), file }))
        return -1;

    pumpUntil ([&] { return ! tool.isRunning(); });
    std::cout << "drop tool: " << tool.readAllProcessOutput();
    return static_cast<int> (tool.getExitCode());
}

TEST_F (DisplayTest, AFileDroppedOnThePageReachesTheComponentAndNeverTheView)
{
    PageHarness page ("Sorlin");
    page.open ("index.html");
    ASSERT_TRUE (page.waitForReport ("waitingForLate"));
    ASSERT_NE (page.helper()->getEmbeddedWindowId(), 0u);

    const auto file = dataHome.getChildFile ("dropped track.wav");
    ASSERT_TRUE (file.replaceWithText ("x"));

    // Into the page's own window, where drags land when the source picks the innermost window.
    EXPECT_EQ (dropWithTool (page, page.helper()->getEmbeddedWindowId(), { 200, 150 }, file.getFullPathName()), 0);
    ASSERT_TRUE (pumpUntil ([&] { return page.dragCalls.size() >= 3; })) << page.dragCalls.joinIntoString ("\n");
    EXPECT_EQ (page.dragCalls[0], "interested " + file.getFullPathName());
    EXPECT_EQ (page.dragCalls[1], "enter " + file.getFullPathName());
    EXPECT_TRUE (page.dragCalls[2].startsWith ("drop " + file.getFullPathName() + " at ")) << page.dragCalls[2];

    // Into the top-level window, where drags land when the source picks the outermost one.
    page.dragCalls.clear();
    auto* peer = page.getPeer();
    ASSERT_NE (peer, nullptr);
    dropWithTool (page, reinterpret_cast<unsigned long> (peer->getNativeHandle()), { 300, 200 }, file.getFullPathName());
    ASSERT_TRUE (pumpUntil ([&] { return page.dragCalls.size() >= 3; })) << page.dragCalls.joinIntoString ("\n");
    EXPECT_TRUE (page.dragCalls[page.dragCalls.size() - 1].startsWith ("drop " + file.getFullPathName())) << page.dragCalls.joinIntoString ("\n");

    // The page is still there: the drop did not navigate it.
    page.laterCompletions.at (0) ("after drop");
    ASSERT_TRUE (page.waitForReport ("ready"));
}

//==============================================================================
TEST_F (DisplayTest, TheHelperEndsWithItsOwner)
{
    const auto pidFile = dataHome.getChildFile ("helper.pid");
    juce::ChildProcess owner;
    ASSERT_TRUE (owner.start (juce::StringArray { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                                  "--own-a-view", pidFile.getFullPathName() }));

    ASSERT_TRUE (pumpUntil ([&] { return pidFile.loadFileAsString().getIntValue() > 0; }));
    const auto helperPid = pidFile.loadFileAsString().getIntValue();
    EXPECT_FALSE (isProcessGone (helperPid));

    owner.kill(); // SIGKILL: no chance to say goodbye
    EXPECT_TRUE (pumpUntil ([&] { return isProcessGone (helperPid); })) << "the helper outlived its owner";
}

} // namespace
} // namespace webhosttest
