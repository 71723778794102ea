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

/** A view of the real backend in a host component, with the helper the test chooses. */
class ViewWithHelper
{
public:
    explicit ViewWithHelper (const juce::File& helperExecutable, WebBrowserComponent::Options options = {})
    {
        webhost::HelperProcess::setExecutableForTesting (helperExecutable);
        const auto profile = WebBrowserComponent::Options::WinWebView2().withBackgroundColour (juce::Colour (0xffdcd7cf));
        view = std::make_unique<WebBrowserComponent> (options.withWinWebView2Options (profile).withPersistentStorageDisabled());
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

} // namespace
} // namespace webhosttest
