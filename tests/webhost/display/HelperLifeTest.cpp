#include "DisplayTest.h"
#include "PageHarness.h"

#include "HelperBrowser.h"
#include "TestChildren.h"

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <sys/wait.h>

namespace webhosttest
{
namespace
{
/** The helper's life: start, close, crash and restart. */
class HelperLifeTest : public DisplayTest {};

/** The children of pid whose name starts with prefix (WebKit's processes of a helper). */
std::vector<int> childrenOf (int pid, const juce::String& prefix)
{
    std::vector<int> found;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();
        const auto name = stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false);
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", {});

        if (fields.size() > 1 && fields[1].getIntValue() == pid && name.startsWith (prefix))
            found.push_back (entry.getFile().getFileName().getIntValue());
    }

    return found;
}

// An editor closes on the host's GUI thread, which never waits for the helper, whether the page
// keeps storage or not. Shown with a helper that cannot exit at all (stopped): the close returns,
// the helper is still there and still stopped (a close that waited for it would have killed it at
// the end of its wait), and the reaper ends it later, once it may go on (the one with storage then
// writes it and exits by itself). A close that waited without end would hang here.
TEST_F (HelperLifeTest, ClosingAViewNeverWaitsForItsHelper)
{
    for (const bool keepsStorage : { false, true })
    {
        SCOPED_TRACE (keepsStorage ? "a page that keeps its storage" : "a page without storage");
        auto page = std::make_unique<PageHarness> ("Calden", PageSetup { true, ! keepsStorage });
        page->open ("index.html");
        ASSERT_TRUE (page->waitForReport ("waitingForLate"));

        const auto pid = page->helper()->getHelperProcessId();
        ASSERT_GT (pid, 0);
        ::kill (pid, SIGSTOP);
        ASSERT_TRUE (pumpUntil ([&] { return processState (pid) == 'T'; }));

        page.reset();

        EXPECT_EQ (processState (pid), 'T') << "the close waited for the helper (or killed it) instead of handing it over";
        ::kill (pid, SIGCONT);
        EXPECT_TRUE (pumpUntil ([&] { return ! isOurChild (pid); })) << "the helper was never reaped";
    }
}

// Editors open and close all the time, often before their page has loaded: none of it may leave a
// helper, a zombie or a WebKit process behind, whatever stage the helper had reached.
TEST_F (HelperLifeTest, ManyOpenCloseCyclesLeaveNoProcessBehind)
{
    std::vector<int> helpers, webkitProcesses;
    std::vector<double> closeTimesMs;

    for (int cycle = 0; cycle < 12; ++cycle)
    {
        auto page = std::make_unique<PageHarness> ("Calden", PageSetup { true, true });
        page->open ("index.html");
        const auto pid = page->helper()->getHelperProcessId();
        ASSERT_GT (pid, 0);
        helpers.push_back (pid);

        switch (cycle % 4)
        {
            case 0: break; // at once: the helper has not read its settings yet
            case 1: pumpFor (30); break; // while it starts GTK and WebKit
            case 2: ASSERT_TRUE (pumpUntil ([&] { return page->helper()->getEmbeddedWindowId() != 0; })); break; // while the page loads
            case 3: ASSERT_TRUE (page->waitForReport ("waitingForLate")); break; // with the page up
        }

        for (const auto child : childrenOf (pid, "WebKit"))
            webkitProcesses.push_back (child);

        const auto start = juce::Time::getMillisecondCounterHiRes();
        page.reset();
        closeTimesMs.push_back (juce::Time::getMillisecondCounterHiRes() - start);
    }

    EXPECT_FALSE (webkitProcesses.empty()) << "no WebKit processes were seen: the check below proves nothing";

    pumpUntil ([&]
    {
        return std::none_of (helpers.begin(), helpers.end(), isOurChild)
            && std::all_of (webkitProcesses.begin(), webkitProcesses.end(), isProcessGone);
    });

    for (const auto pid : helpers)
        EXPECT_FALSE (isOurChild (pid)) << "helper " << pid << " left running or a zombie";

    for (const auto pid : webkitProcesses)
        EXPECT_TRUE (isProcessGone (pid)) << "WebKit process " << pid << " left running";

    std::sort (closeTimesMs.begin(), closeTimesMs.end());
    std::cout << "close of a view without storage: median " << closeTimesMs[closeTimesMs.size() / 2]
              << " ms, worst " << closeTimesMs.back() << " ms" << std::endl;
}

// A helper that crashes is reaped and replaced, and the page starts again as it does at first;
// taking the dead helper's window out of the view raises no X error in the host.
TEST_F (HelperLifeTest, AKilledHelperIsReapedAndReplacedAndThePageStartsAgain)
{
    PageHarness page ("Sorlin");
    page.open ("index.html");
    ASSERT_TRUE (page.waitForReport ("waitingForLate"));

    const auto errorsBefore = countHostBadWindowErrors();
    const auto pid = page.helper()->getHelperProcessId();
    ASSERT_GT (pid, 0);
    page.reports.clear();
    page.laterCompletions.clear();
    ::kill (pid, SIGKILL);

    ASSERT_TRUE (page.waitForReport ("waitingForLate")) << "the page did not start again";
    const auto newPid = page.helper()->getHelperProcessId();
    EXPECT_NE (newPid, pid);
    EXPECT_GT (newPid, 0);
    EXPECT_TRUE (pumpUntil ([&] { return ! isOurChild (pid); })) << "the dead helper was left a zombie";
    EXPECT_EQ (countHostBadWindowErrors(), errorsBefore);
    EXPECT_TRUE (page.helper()->getFailureText().isEmpty());

    // The new page is fully connected.
    page.laterCompletions.at (0) ("after the restart");
    ASSERT_TRUE (page.waitForReport ("ready"));
    EXPECT_EQ (page.report ("late"), juce::var ("after the restart"));
}

// WebKit's web process can crash under a helper that lives on: the page is loaded again, a few
// times; a web process that keeps ending is given up on, and the view says so.
TEST_F (HelperLifeTest, AKilledWebProcessGetsThePageLoadedAgainAFewTimes)
{
    constexpr int reloads = 3; // the helper's PageView::maxPageReloads

    PageHarness page ("Sorlin");
    page.open ("index.html");
    ASSERT_TRUE (page.waitForReport ("waitingForLate"));
    const auto helperPid = page.helper()->getHelperProcessId();

    for (int crash = 0; crash <= reloads; ++crash)
    {
        SCOPED_TRACE (crash);
        const auto webProcesses = childrenOf (helperPid, "WebKitWebProces");
        ASSERT_EQ (webProcesses.size(), 1u);

        page.reports.clear();
        ::kill (webProcesses[0], SIGKILL);

        if (crash < reloads)
        {
            ASSERT_TRUE (page.waitForReport ("waitingForLate")) << "the page was not loaded again";
            EXPECT_EQ (page.helper()->getHelperProcessId(), helperPid) << "the page should reload, not the helper restart";
        }
    }

    ASSERT_TRUE (pumpUntil ([&] { return page.helper()->getFailureText().isNotEmpty(); }));
    EXPECT_EQ (page.helper()->getFailureText(),
               "The page cannot be shown: WebKit's web process stopped " + juce::String (reloads + 1) + " times.");
    EXPECT_TRUE (pumpUntil ([&] { return ! isOurChild (helperPid); })) << "the helper that gave up was left behind";
}

// The helper may die while its window is embedded, and the host close the view before it has
// noticed: the teardown of the embedded window must not raise BadWindow in the host.
TEST_F (HelperLifeTest, ClosingAfterTheHelperDiedRaisesNoXErrorInTheHost)
{
    auto page = std::make_unique<PageHarness> ("Calden", PageSetup { true, true });
    page->open ("index.html");
    ASSERT_TRUE (page->waitForReport ("waitingForLate"));
    const auto window = page->helper()->getEmbeddedWindowId();
    ASSERT_NE (window, 0u);

    const auto pid = page->helper()->getHelperProcessId();
    ::kill (pid, SIGKILL);

    // Until the X server has destroyed the helper's window (no messages pumped: the view has not
    // heard of it yet).
    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const auto windowGone = [&]
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        const auto exists = XQueryTree (display, window, &root, &parent, &children, &count) != 0;

        if (children != nullptr)
            XFree (children);

        return ! exists;
    };

    const auto end = juce::Time::getMillisecondCounterHiRes() + 10000;

    while (! windowGone() && juce::Time::getMillisecondCounterHiRes() < end)
        juce::Thread::sleep (5);

    XCloseDisplay (display);
    ASSERT_TRUE (page->helper()->isHelperRunning()) << "the view heard of the death before the close: nothing tested";

    const auto errorsBefore = countHostBadWindowErrors();
    page.reset();
    EXPECT_EQ (countHostBadWindowErrors(), errorsBefore);
}

} // namespace
} // namespace webhosttest
