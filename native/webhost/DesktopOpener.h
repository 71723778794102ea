#pragma once

#include <juce_core/juce_core.h>

namespace webhost
{

/**
    Asks the desktop to open one address or folder: starts the opener program ("xdg-open" from the
    search path) with the text as its single argument, through posix_spawn with an argument vector.
    No shell sees the text, so quotes, "$(...)" or back-quotes in a file name or address stay inert.
    Does not wait for the opener; a detached reaper collects its exit status.
    Message thread. Returns true when the program was started (not whether it found a handler).
*/
bool openWithDesktop (const juce::String& target);

/** Replaces the opener program (a path, or a name looked up in PATH); for tests. Message thread. */
void setDesktopOpenerProgram (const juce::String& program);

} // namespace webhost
