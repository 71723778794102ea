#pragma once

#include <juce_core/juce_core.h>

namespace webhost
{

/**
    Asks the desktop to open one address or folder: starts the opener program ("xdg-open" from the
    search path) with the text as its single argument, through spawnChild with an argument vector.
    No shell sees the text, so quotes, "$(...)" or back-quotes in a file name or address stay inert.

    The opener runs in a state fit for a plug-in host: no descriptor of ours beyond 0-2, no signal
    blocked or ignored. Does not wait for it: the module's reaper collects its exit status (and
    leaves it running when the module unloads first, since it may be the user's browser).
    Message thread. Returns true when the program was started (not whether it found a handler).
*/
bool openWithDesktop (const juce::String& target);

/** Replaces the opener program (a path, or a name looked up in PATH); for tests. Message thread. */
void setDesktopOpenerProgram (const juce::String& program);

} // namespace webhost
