// Runs under a virtual display of 1920 x 1080 (see CMakeLists.txt).

#include "ChildProcesses.h"
#include "MainWindow.h"
#include "SingleInstance.h"
#include "SorlinApplication.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/stat.h>

namespace
{
using sorapp::MainWindow;
using Backend = sorapp::SorlinComponent::Backend;

/** Our own connection to the display, to look at windows as a window manager would. */
class XDisplay
{
public:
    /** Also creates the atoms a window manager would have created by now: JUCE looks them up
        only if they exist, once, when it starts, and ignores a close request without them. */
    XDisplay() : display (XOpenDisplay (nullptr))
    {
        if (display == nullptr)
            return;

        for (const auto* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_STATE", "_NET_ACTIVE_WINDOW" })
            XInternAtom (display, name, False);

        XSync (display, False);
    }
    ~XDisplay() { if (display != nullptr) XCloseDisplay (display); }

    /** Top-level windows with this title, bottom to top. */
    std::vector<Window> windowsNamed (const std::string& title) const
    {
        std::vector<Window> found;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;

        if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) == 0)
            return found;

        for (unsigned int i = 0; i < count; ++i)
            if (titleOf (children[i]) == title)
                found.push_back (children[i]);

        XFree (children);
        return found;
    }

    /** WM_NAME, whatever its text type (JUCE writes UTF8_STRING, which XFetchName skips). */
    std::string titleOf (Window window) const
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        std::string title;

        if (XGetWindowProperty (display, window, XA_WM_NAME, 0, 1024, False, AnyPropertyType, &type, &format,
                                &count, &remaining, &data) == Success && data != nullptr)
        {
            if (format == 8)
                title.assign (reinterpret_cast<const char*> (data), count);

            XFree (data);
        }

        return title;
    }

    /** Listens, like a window manager, for requests sent to the root window. */
    void watchRootRequests() const
    {
        XSelectInput (display, DefaultRootWindow (display), SubstructureNotifyMask);
        XSync (display, False);
    }

    /** How many requests to activate window arrived since the last call. */
    int activationRequestsFor (Window window) const
    {
        const auto activeWindow = XInternAtom (display, "_NET_ACTIVE_WINDOW", False);
        int requests = 0;
        XSync (display, False);

        while (XPending (display) > 0)
        {
            XEvent event {};
            XNextEvent (display, &event);

            if (event.type == ClientMessage && event.xclient.message_type == activeWindow && event.xclient.window == window)
                ++requests;
        }

        return requests;
    }

    /** The first window under parent (at any depth) with this title, or 0. */
    Window findDescendantNamed (Window parent, const std::string& title) const
    {
        Window root = 0, up = 0, *children = nullptr;
        unsigned int count = 0;
        Window found = 0;

        if (XQueryTree (display, parent, &root, &up, &children, &count) == 0)
            return 0;

        for (unsigned int i = 0; i < count && found == 0; ++i)
            found = titleOf (children[i]) == title ? children[i] : findDescendantNamed (children[i], title);

        XFree (children);
        return found;
    }

    bool isViewable (Window window) const
    {
        XWindowAttributes attributes {};
        return XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable;
    }

    juce::Rectangle<int> sizeOf (Window window) const
    {
        XWindowAttributes attributes {};
        XGetWindowAttributes (display, window, &attributes);
        return { attributes.x, attributes.y, attributes.width, attributes.height };
    }

    /** Harmless traffic for a window, like the pointer motion a desktop produces all the time.
        JUCE 7 may have read an event into Xlib's queue during some other call and then sleep
        on the connection until more data arrives; this provides it. */
    void nudge (Window window) const
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom (display, "BREVANT_TEST_NUDGE", False);
        event.xclient.format = 32;
        XSendEvent (display, window, False, NoEventMask, &event);
        XFlush (display);
    }

    /** What a window manager sends when the user clicks a window's close button. */
    void askToClose (Window window) const
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent (display, window, False, NoEventMask, &event);
        XFlush (display);
    }

    Display* const display;
};

// Inside an application JUCE installs an X error handler that logs and carries on; a test
// program is no application, so without this the first harmless error (JUCE asking for the
// WM_STATE of a window on a display without a window manager) would end the process.
const auto lenientXErrors = XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

Window nativeWindowOf (juce::Component& c)
{
    return (Window) (juce::pointer_sized_uint) c.getPeer()->getNativeHandle();
}

TEST (MainWindow, OpensCentredAtTheStartSizeAndKeepsItsShapeWithinTheLimits)
{
    ASSERT_EQ (MainWindow::mainDisplayUserArea(), std::optional<juce::Rectangle<int>> ({ 0, 0, 1920, 1080 }))
        << "expects the 1920 x 1080 virtual display";

    MainWindow window (Backend::recording);
    EXPECT_EQ (window.getName(), "Brevant Sorlin");
    EXPECT_TRUE (window.isVisible());
    EXPECT_TRUE (window.isUsingNativeTitleBar());
    EXPECT_EQ (window.getBounds(), juce::Rectangle<int> (1920, 1080).withSizeKeepingCentre (1448, 968));
    EXPECT_EQ (window.getComponent()->getBounds(), juce::Rectangle<int> (1448, 968));
    EXPECT_EQ (window.getContentComponent(), window.getComponent());

    auto* constrainer = window.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1448.0 / 968.0);

    struct Case
    {
        juce::Rectangle<int> asked;
        int width, height;
    };

    const Case cases[] {
        { { 100, 100, 500, 300 }, 1160, 776 },
        { { 0, 0, 9000, 9000 }, 4344, 2904 },
        { { 0, 0, 1448, 700 }, 1160, 776 },   // the shape wins, then the minimum
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.asked.toString());
        auto bounds = c.asked;
        constrainer->checkBounds (bounds, window.getBounds(), juce::Rectangle<int> (0, 0, 20000, 20000), false, false, true, true);
        EXPECT_GE (bounds.getWidth(), 1160);
        EXPECT_GE (bounds.getHeight(), 776);
        EXPECT_LE (bounds.getWidth(), 4344);
        EXPECT_LE (bounds.getHeight(), 2904);
        EXPECT_NEAR ((double) bounds.getWidth() / bounds.getHeight(), 1448.0 / 968.0, 0.002);
    }
}

TEST (MainWindow, ALaterLaunchAddsItsFilesAndRaisesTheWindowOnlyWithFiles)
{
    sortest::TempFolder runtime, data;
    ::chmod (runtime.get().getFullPathName().toRawUTF8(), 0700);
    const auto folder = runtime.child ("brevant-sorlin");
    ASSERT_EQ (::mkdir (folder.getFullPathName().toRawUTF8(), 0700), 0);
    sortest::writeWav (data.child ("a.wav"));
    data.child ("other").createDirectory();
    sortest::writeWav (data.child ("other/b.wav"));

    auto primary = sorapp::SingleInstance::claim (folder, {}, 500).primary;
    ASSERT_NE (primary, nullptr);

    MainWindow window (Backend::recording);
    primary->startListening ([&] (const juce::Array<juce::File>& files)
                             { sorapp::SorlinApplication::openFilesFromAnotherInstance (&window, files); });

    // Raising is a request to the window manager (none runs here): watch for it as one would.
    XDisplay x;
    ASSERT_NE (x.display, nullptr);
    x.watchRootRequests();
    const auto launch = [&] (const juce::StringArray& args)
    {
        const auto pid = sortest::startProcess (sortest::applicationPath(), args, data.child ("other"),
                                                { "XDG_RUNTIME_DIR=" + runtime.get().getFullPathName() });
        return sortest::waitForExit (pid, 30000);
    };

    auto& view = *window.getComponent()->getWebView();
    sortest::pumpFor (200);
    x.activationRequestsFor (nativeWindowOf (window));
    view.clearRecordedEvents();

    EXPECT_EQ (launch ({}), 0);
    sortest::pumpFor (300);
    EXPECT_TRUE (view.getRecordedEvents().empty()) << "no files: nothing changes";
    EXPECT_EQ (x.activationRequestsFor (nativeWindowOf (window)), 0) << "and no raise";

    EXPECT_EQ (launch ({ "b.wav", "../a.wav" }), 0);
    ASSERT_TRUE (sortest::pumpUntil ([&] { return window.getComponent()->getTracks().size() == 2; }));
    EXPECT_EQ (window.getComponent()->getTracks()[0]->path, data.child ("other/b.wav"));
    EXPECT_EQ (window.getComponent()->getTracks()[1]->path, data.child ("a.wav"));
    EXPECT_EQ (view.getRecordedEvents().back().name.toString(), "sor_library");
    EXPECT_EQ (x.activationRequestsFor (nativeWindowOf (window)), 1) << "brought to the front";
}

TEST (Application, StartsWithFilesKeepsOneWindowAndQuitsWhenClosed)
{
    sortest::TempFolder runtime, data;
    ::chmod (runtime.get().getFullPathName().toRawUTF8(), 0700);
    sortest::writeWav (data.child ("one.wav"));
    sortest::writeWav (data.child ("two.wav"));
    const juce::StringArray environment { "XDG_RUNTIME_DIR=" + runtime.get().getFullPathName() };

    XDisplay x;
    ASSERT_NE (x.display, nullptr);

    const auto app = sortest::startProcess (sortest::applicationPath(), { "one.wav", "two.wav" }, data.get(), environment);
    ASSERT_GT (app, 0);
    // JUCE builds the window twice (once more for the native title bar) before it settles.
    const auto expected = juce::Rectangle<int> (1920, 1080).withSizeKeepingCentre (1448, 968);
    Window window = 0;
    const auto settled = sortest::pumpUntil ([&]
    {
        const auto windows = x.windowsNamed ("Brevant Sorlin");
        window = windows.size() == 1 ? windows[0] : 0;
        return window != 0 && x.isViewable (window) && x.sizeOf (window) == expected;
    });
    ASSERT_TRUE (settled) << "last seen: " << (window != 0 ? x.sizeOf (window).toString() : juce::String ("no single window"));

    // The page's browser runs in a helper process whose window is embedded over the whole
    // content. (What the page shows is served by the component and checked without a display.)
    Window page = 0;
    EXPECT_TRUE (sortest::pumpUntil ([&]
    {
        page = x.findDescendantNamed (window, "brevant-webview-helper");
        return page != 0 && x.isViewable (page) && x.sizeOf (page).getWidth() == 1448;
    }, 30000)) << "no embedded page view";

    // A later launch hands over and ends; still one window.
    const auto second = sortest::startProcess (sortest::applicationPath(), { "one.wav" }, data.get(), environment);
    EXPECT_EQ (sortest::waitForExit (second, 30000), 0);
    sortest::pumpFor (300);
    EXPECT_EQ (x.windowsNamed ("Brevant Sorlin").size(), 1u);

    // Nudged until it has gone: a loaded machine may take a while, so the ceiling is for a hang only.
    x.askToClose (window);
    std::optional<int> exitCode;
    const auto giveUp = juce::Time::getMillisecondCounterHiRes() + 60000.0;

    while (! exitCode && juce::Time::getMillisecondCounterHiRes() < giveUp)
    {
        if (const auto finished = sortest::exitCodeIfFinished (app))
            exitCode = finished;
        else
        {
            juce::Thread::sleep (100);
            x.nudge (window);
        }
    }

    if (! exitCode)
        exitCode = sortest::waitForExit (app, 1);

    EXPECT_EQ (exitCode, 0) << "the application did not quit when its window was closed";
    EXPECT_FALSE (runtime.child ("brevant-sorlin/instance.sock").exists()) << "the socket goes with the instance";
}
} // namespace
