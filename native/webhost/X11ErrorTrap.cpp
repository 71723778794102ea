// Xlib's declarations come with JUCE's GUI headers here (JUCE_GUI_BASICS_INCLUDE_XHEADERS, set for this
// source in CMakeLists.txt).
#include <juce_gui_basics/juce_gui_basics.h>

#include "X11ErrorTrap.h"

namespace webhost
{

namespace
{
    // The handler is process-wide, and Xlib calls it with no context: one trap at a time.
    struct TrapState
    {
        ::Display* display = nullptr;
        unsigned long firstSerial = 0;
        XErrorHandler previous = nullptr;
        int errors = 0;
    };

    TrapState trap;

    int trapHandler (::Display* display, XErrorEvent* event)
    {
        // Serials grow by one per request; the difference stays right across a wrap-around.
        if (display == trap.display && static_cast<long> (event->serial - trap.firstSerial) >= 0)
        {
            ++trap.errors;
            return 0;
        }

        return trap.previous != nullptr ? trap.previous (display, event) : 0;
    }
}

ScopedX11ErrorTrap::ScopedX11ErrorTrap()
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* dpy = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;

    if (dpy == nullptr)
        return;

    jassert (trap.display == nullptr);

    auto* x = juce::X11Symbols::getInstance();
    x->xSync (dpy, False); // what came before is not ours to swallow

    trap.display = dpy;
    trap.firstSerial = NextRequest (dpy);
    trap.errors = 0;
    trap.previous = x->xSetErrorHandler (trapHandler);

    display = dpy;
    previousHandler = reinterpret_cast<void*> (trap.previous);
}

ScopedX11ErrorTrap::~ScopedX11ErrorTrap()
{
    if (display == nullptr)
        return;

    auto* x = juce::X11Symbols::getInstance();
    x->xSync (static_cast<::Display*> (display), False);
    x->xSetErrorHandler (reinterpret_cast<XErrorHandler> (previousHandler));
    trap = {};
}

int ScopedX11ErrorTrap::getNumErrors() const noexcept
{
    return display != nullptr ? trap.errors : 0;
}

} // namespace webhost
