#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool), which JUCE's GUI headers bring here
// (JUCE_GUI_BASICS_INCLUDE_XHEADERS is set for this source, CMakeLists.txt), clash with its names.
#include <juce_gui_basics/juce_gui_basics.h>

#include "PageHarness.h"

#include "HelperBrowser.h"

#include <X11/Xlib.h>

#include <atomic>

namespace
{
std::atomic<Display*> juceDisplay { nullptr };
std::atomic<int> juceDisplayErrors { 0 };

/** The owner process of the owner-death test: shows a page, writes its helper's pid, waits. */
int ownAView (const juce::File& pidFile)
{
    webhosttest::PageHarness page ("Sorlin");
    page.open ("storage.html");

    if (! page.waitForReport ("stored"))
        return 1;

    pidFile.replaceWithText (juce::String (page.helper()->getHelperProcessId()));
    webhosttest::pumpUntil ([] { return false; }, 60000);
    return 0;
}
}

int webhosttest::countHostBadWindowErrors()
{
    return juceDisplayErrors.load();
}

int main (int argc, char** argv)
{
    // What START_JUCE_APPLICATION would give a real application: JUCE sets up Xlib threading and
    // an X error handler only for one. Without the handler, the first failed request (JUCE asks
    // for WM_STATE, which does not exist on a display without a window manager) ends the process.
    // BadWindow errors on JUCE's connection are counted, as a host's handler might count (or log)
    // them; the rest (a bare display raises BadAtom for window-manager atoms) are ignored.
    XInitThreads();
    XSetErrorHandler ([] (Display* display, XErrorEvent* error)
    {
        if (display == juceDisplay.load() && error->error_code == BadWindow)
            ++juceDisplayErrors;

        return 0;
    });

    // A window manager would have made WM_STATE, through which JUCE reads whether a window is
    // minimised; JUCE only looks the atom up. The connection stays open: a display with no
    // clients left forgets its atoms.
    if (auto* display = XOpenDisplay (nullptr))
        XInternAtom (display, "WM_STATE", False);

    juce::ScopedJuceInitialiser_GUI juce;
    juceDisplay = juce::XWindowSystem::getInstance()->getDisplay();

    if (argc == 3 && juce::String (argv[1]) == "--own-a-view")
        return ownAView (juce::File (argv[2]));

    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
