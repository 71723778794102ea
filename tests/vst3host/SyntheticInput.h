#pragma once

#include <juce_core/juce_core.h>

namespace vst3host
{

/**
    A user's mouse and keyboard on the X display, through the XTEST extension: the server itself
    makes the events, so they reach whichever window is under the pointer or holds the keyboard
    focus, the page helper's embedded window included, exactly as a person's would. Each call opens
    its own display connection and ends with the events sent. Message thread.
*/
namespace input
{
    /** Moves the pointer to (x, y) on the screen and clicks the left button there. False when the
        display or the extension is missing. */
    bool clickAt (int x, int y);

    /** Presses and releases the key named as X names keys ("2", "b", "B", "Escape", "space"); a
        character that needs Shift on this keyboard map gets Shift held around it. False for an
        unknown name or a missing display or extension. */
    bool pressKey (const juce::String& keyName);
}

} // namespace vst3host
