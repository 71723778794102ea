#include "HelperBrowser.h"
#include "HelperProcess.h"
#include "TestChildren.h"

#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <fcntl.h>

namespace webhosttest
{
namespace
{
using webhost::WebBrowserComponent;

/** Everything written to stderr while this lives (the children's too), kept in a file. */
class CapturedStderr
{
public:
    CapturedStderr()
    {
        std::fflush (stderr);
        saved = ::dup (STDERR_FILENO);
        const int file = ::open (path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2 (file, STDERR_FILENO);
        ::close (file);
    }

    ~CapturedStderr()
    {
        std::fflush (stderr);
        ::dup2 (saved, STDERR_FILENO);
        ::close (saved);
    }

    juce::String text() const
    {
        std::fflush (stderr);
        return juce::File (path).loadFileAsString();
    }

private:
    TestFolder folder;
    std::string path = folder.child ("stderr");
    int saved = -1;
};

/** Sets (or with nullptr removes) an environment variable while this lives. */
class ScopedVariable
{
public:
    ScopedVariable (const char* nameIn, const char* value) : name (nameIn)
    {
        if (const char* old = std::getenv (name))
            previous = old;

        value != nullptr ? ::setenv (name, value, 1) : ::unsetenv (name);
    }

    ~ScopedVariable() { previous.has_value() ? ::setenv (name, previous->c_str(), 1) : ::unsetenv (name); }

private:
    const char* name;
    std::optional<std::string> previous;
};

/** A view of the real backend in a host component, with the helper the test chooses; its page
    keeps its storage in storageFolder, or nothing when that is empty. */
class ViewWithHelper
{
public:
    explicit ViewWithHelper (const juce::File& helperExecutable, WebBrowserComponent::Options options = {},
                             const juce::File& storageFolder = {})
    {
        webhost::HelperProcess::setExecutableForTesting (helperExecutable);
        const auto profile = WebBrowserComponent::Options::WinWebView2().withBackgroundColour (juce::Colour (0xffdcd7cf))
                                                                        .withUserDataFolder (storageFolder);
        options = options.withWinWebView2Options (profile);
        view = std::make_unique<WebBrowserComponent> (storageFolder == juce::File() ? options.withPersistentStorageDisabled() : options);
        view->setBounds (0, 0, 640, 400);
        host.setBounds (0, 0, 640, 400);
        host.addAndMakeVisible (*view);
        view->goToURL (WebBrowserComponent::getResourceProviderRoot());
    }

    ~ViewWithHelper()
    {
        view.reset();
        webhost::HelperProcess::setExecutableForTesting ({});
    }

    webhost::HelperBrowser& helper() const
    {
        for (auto* child : view->getChildren())
            if (auto* h = dynamic_cast<webhost::HelperBrowser*> (child))
                return *h;

        throw std::logic_error ("no helper browser");
    }

    bool waitForFailure() const
    {
        return bmtest::pumpMessagesUntil ([this] { return helper().getFailureText().isNotEmpty(); });
    }

    /** Pixels of the view's image that are far from the page background (drawn text). */
    int countInkPixels() const
    {
        const auto image = view->createComponentSnapshot (view->getLocalBounds(), true, 1.0f);
        int ink = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                ink += image.getPixelAt (x, y).getBrightness() < 0.5f ? 1 : 0;

        return ink;
    }

    juce::Component host;
    std::unique_ptr<WebBrowserComponent> view;
};

// A page that cannot be shown says why, once, where a user or a host's log shows it, and in the
// component in place of a blank page.
TEST (HelperBrowser, APageThatCannotBeShownSaysWhyOnStderrAndInTheComponent)
{
    struct Case
    {
        const char* what;
        juce::File helper;
        const char* fakeMode;
        const char* expected;
    };

    const Case cases[] {
        { "no helper beside the binary", juce::File ("/nonexistent/brevant-webview-helper"), nullptr,
          "The page cannot be shown: its browser helper \"brevant-webview-helper\" is missing from the folder /nonexistent." },
        // This program's DISPLAY names no server (see main.cpp).
        { "WebKitGTK cannot open the display", juce::File (WEBVIEW_HELPER), nullptr,
          "The page cannot be shown: WebKitGTK could not open the display \":none\"." },
        { "a helper that ends before its page is up", juce::File (FAKE_HELPER), "exit-before-ready",
          "The page cannot be shown: its browser helper stopped before the page could start." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ScopedVariable mode ("BREVANT_FAKE_HELPER", c.fakeMode);
        CapturedStderr captured;
        ViewWithHelper view (c.helper);

        ASSERT_TRUE (view.waitForFailure());
        EXPECT_EQ (view.helper().getFailureText(), juce::String (c.expected));
        const auto said = captured.text();
        EXPECT_EQ (said.indexOf (c.expected), said.lastIndexOf (c.expected)) << said;
        EXPECT_TRUE (said.contains (juce::String (c.expected) + "\n")) << said;
        EXPECT_GT (view.countInkPixels(), 200) << "the sentence is not drawn";
    }
}

// A helper that keeps dying is started again a few times, each one reaped, then given up on.
TEST (HelperBrowser, AHelperThatKeepsEndingIsRestartedABoundedNumberOfTimesAndReapedEachTime)
{
    TestFolder folder;
    const auto log = folder.child ("starts");
    ScopedVariable mode ("BREVANT_FAKE_HELPER", "crash-after-ready");
    ScopedVariable logTo ("BREVANT_FAKE_HELPER_LOG", log.c_str());
    CapturedStderr captured;
    ViewWithHelper view { juce::File (FAKE_HELPER) };

    ASSERT_TRUE (view.waitForFailure());
    const auto expected = "The page cannot be shown: its browser helper stopped "
                        + juce::String (webhost::HelperBrowser::maxHelperRestarts + 1) + " times.";
    EXPECT_EQ (view.helper().getFailureText(), expected);

    juce::StringArray pids;
    pids.addLines (juce::File (log).loadFileAsString().trim());
    EXPECT_EQ (pids.size(), webhost::HelperBrowser::maxHelperRestarts + 1);

    for (const auto& pid : pids)
        EXPECT_TRUE (bmtest::pumpMessagesUntil ([&] { return ! isOurChild (pid.getIntValue()); }))
            << pid << " was left a zombie";
}

// Frames come from a process that runs a web page: nothing in them may crash the owner.
TEST (HelperBrowser, FramesAndPageMessagesNested200000DeepAreDroppedUnread)
{
    ScopedVariable mode ("BREVANT_FAKE_HELPER", "deep");
    juce::StringArray pings;
    ViewWithHelper view (juce::File (FAKE_HELPER),
                         WebBrowserComponent::Options().withEventListener ("ping", [&] (const juce::var& v) { pings.add (v.toString()); }));

    ASSERT_TRUE (bmtest::pumpMessagesUntil ([&] { return pings.size() > 0; }));
    EXPECT_EQ (pings, juce::StringArray ("after"));
}

/** Running or stopped: started, not ended (a zombie has ended). */
bool isRunning (pid_t pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    const auto state = stat.fromLastOccurrenceOf (")", false, false).trim();
    return isOurChild (pid) && state.isNotEmpty() && state[0] != 'Z';
}

// A host closes editors on its GUI thread, which must not wait for the page's helper whatever the
// helper does. Each helper here is held at a known point until the test lets it go: a close that
// waited for it would never return, or return only after killing it, storage unwritten. The
// helper then finishes off the closing thread, its storage written, and is reaped.
TEST (HelperBrowser, ClosingNeverWaitsForTheHelperWhateverItDoes)
{
    struct Case
    {
        const char* what;
        const char* mode;
        bool storage;
    };

    const Case cases[] {
        { "a helper that takes its time writing the page's storage", "storage", true },
        { "a helper that never answers the close, with storage", "deaf", true },
        { "a helper that never answers the close, without storage", "deaf", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TestFolder folder;
        const juce::File release (folder.child ("release")), storage (folder.child ("storage"));
        ScopedVariable mode ("BREVANT_FAKE_HELPER", c.mode);
        ScopedVariable releaseWhen ("BREVANT_FAKE_HELPER_RELEASE", release.getFullPathName().toRawUTF8());
        auto view = std::make_unique<ViewWithHelper> (juce::File (FAKE_HELPER), WebBrowserComponent::Options(),
                                                      c.storage ? storage : juce::File());
        const auto pid = view->helper().getHelperProcessId();
        ASSERT_GT (pid, 0);

        view.reset();

        EXPECT_TRUE (isRunning (pid)) << "the close waited for the helper and killed it";
        EXPECT_FALSE (storage.getChildFile ("kept").exists());

        ASSERT_TRUE (release.create());
        EXPECT_TRUE (bmtest::pumpMessagesUntil ([&] { return ! isOurChild (pid); })) << "left running or a zombie";

        if (c.mode == std::string ("storage"))
        {
            EXPECT_EQ (storage.getChildFile ("kept").loadFileAsString().trim(), juce::String (pid)) << "the storage was lost";
        }
    }
}

// A view closed and opened again at once on the same storage: the new helper must read what the
// closing one wrote, so it starts only once that one has ended. The closing helper is held before
// it writes; the new view has no helper meanwhile, then its page sees the first helper's writing.
TEST (HelperBrowser, StorageSurvivesACloseFollowedAtOnceByAReopen)
{
    TestFolder folder;
    const juce::File release (folder.child ("release")), storage (folder.child ("storage")), log (folder.child ("starts"));
    ScopedVariable mode ("BREVANT_FAKE_HELPER", "storage");
    ScopedVariable releaseWhen ("BREVANT_FAKE_HELPER_RELEASE", release.getFullPathName().toRawUTF8());
    ScopedVariable logTo ("BREVANT_FAKE_HELPER_LOG", log.getFullPathName().toRawUTF8());

    juce::StringArray kept;
    const auto options = WebBrowserComponent::Options().withEventListener ("kept", [&] (const juce::var& v) { kept.add (v.toString()); });

    auto first = std::make_unique<ViewWithHelper> (juce::File (FAKE_HELPER), options, storage);
    ASSERT_TRUE (bmtest::pumpMessagesUntil ([&] { return kept.size() == 1; }));
    EXPECT_EQ (kept[0], juce::String()) << "a new storage folder held something";
    const auto firstPid = first->helper().getHelperProcessId();

    first.reset();
    auto second = std::make_unique<ViewWithHelper> (juce::File (FAKE_HELPER), options, storage);

    // The messages the view needs to start a helper, and a good many more.
    for (int i = 0; i < 100; ++i)
    {
        juce::dispatchNextMessageOnSystemQueue (true);
        juce::Thread::sleep (1);
    }

    EXPECT_EQ (second->helper().getHelperProcessId(), 0) << "a second helper started on storage still being written";
    EXPECT_EQ (juce::StringArray::fromLines (log.loadFileAsString().trim()).size(), 1);

    ASSERT_TRUE (release.create());
    ASSERT_TRUE (bmtest::pumpMessagesUntil ([&] { return kept.size() == 2; }));
    EXPECT_EQ (kept[1], juce::String (firstPid)) << "the reopened page did not see what the closed one kept";
    EXPECT_FALSE (isOurChild (firstPid));

    // The second writes in turn (its release is there already) before the folder goes.
    const auto secondPid = second->helper().getHelperProcessId();
    second.reset();
    EXPECT_TRUE (bmtest::pumpMessagesUntil ([&] { return ! isOurChild (secondPid); }));
    EXPECT_EQ (storage.getChildFile ("kept").loadFileAsString().trim(), juce::String (secondPid));
}

} // namespace
} // namespace webhosttest
