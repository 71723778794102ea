#include "SyntheticInput.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vst3host::input
{

namespace
{
    /** One display connection with XTEST, closed after its events have gone out. */
    struct TestDisplay
    {
        TestDisplay() : display (XOpenDisplay (nullptr))
        {
            int eventBase = 0, errorBase = 0, major = 0, minor = 0;

            if (display != nullptr && ! XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor))
            {
                XCloseDisplay (display);
                display = nullptr;
            }
        }

        ~TestDisplay()
        {
            if (display != nullptr)
            {
                XSync (display, False);
                XCloseDisplay (display);
            }
        }

        Display* display;
    };
}

bool clickAt (int x, int y)
{
    TestDisplay d;

    if (d.display == nullptr)
        return false;

    XTestFakeMotionEvent (d.display, DefaultScreen (d.display), x, y, CurrentTime);
    XSync (d.display, False);
    XTestFakeButtonEvent (d.display, 1, True, CurrentTime);
    XTestFakeButtonEvent (d.display, 1, False, CurrentTime);
    return true;
}

bool pressKey (const juce::String& keyName)
{
    TestDisplay d;

    if (d.display == nullptr)
        return false;

    const auto keysym = XStringToKeysym (keyName.toRawUTF8());

    if (keysym == NoSymbol)
        return false;

    const auto keycode = XKeysymToKeycode (d.display, keysym);

    if (keycode == 0)
        return false;

    // The keysym of this key without Shift: when it is not the one asked for, Shift makes it.
    const bool needsShift = XkbKeycodeToKeysym (d.display, keycode, 0, 0) != keysym;
    const auto shift = XKeysymToKeycode (d.display, XK_Shift_L);

    if (needsShift)
        XTestFakeKeyEvent (d.display, shift, True, CurrentTime);

    XTestFakeKeyEvent (d.display, keycode, True, CurrentTime);
    XTestFakeKeyEvent (d.display, keycode, False, CurrentTime);

    if (needsShift)
        XTestFakeKeyEvent (d.display, shift, False, CurrentTime);

    return true;
}

} // namespace vst3host::input
