#pragma once

#include <juce_core/juce_core.h>

namespace vst3host
{

/**
    What a real application gets from START_JUCE_APPLICATION and a console host does not:
    XInitThreads (plug-ins talk to X from more than one thread) and an X error handler. The
    handler is lenient: it counts each error by its code and carries on, where Xlib's default
    ends the process (a bare X server without a window manager answers every editor's first
    requests with BadAtom). Call once, first thing in main, before any X connection is opened.
*/
void installXErrorCounter();

/** The errors counted so far, {"total": n, "byCode": {"<code>": n, ...}}. Any thread. */
juce::var xErrorCounts();

} // namespace vst3host
