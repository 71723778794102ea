#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

namespace webhost
{

/**
    Deletes a component that embeds the client-initiated window clientWindow so that nothing JUCE
    queued for it can run after it is gone.

    JUCE's XEmbed code answers each ConfigureNotify of the embedded window with a message that calls
    back into the component; deleted before that message ran, the component would be used after it
    was freed (the host ends with SIGSEGV). So here the component lets go of the window at once
    (from then on it hears none of that window's events and posts no more such messages), the
    notifications of its own embedding window still queued in Xlib are dropped (a reparent into it
    that it had not seen yet would make it take the window back), it leaves its parent, and it is
    deleted by a message posted now, which runs after every message it posted before.

    A component whose message never runs (the message loop ended first) is deleted when JUCE shuts
    its GUI down, when no message runs any more.

    X errors are not trapped here: call it inside a ScopedX11ErrorTrap when the window's process may
    be gone. Message thread.
*/
void retireXEmbed (std::unique_ptr<juce::XEmbedComponent> embedded, unsigned long clientWindow);

} // namespace webhost
