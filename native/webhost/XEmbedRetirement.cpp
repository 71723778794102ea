#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "XEmbedRetirement.h"

namespace webhost
{

namespace
{
    /** The window JUCE embedded client in (its parent), or 0 when client is gone or unembedded. */
    ::Window embeddingWindowOf (::Display* display, ::Window client)
    {
        auto* x = juce::X11Symbols::getInstance();
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int numChildren = 0;

        if (client == 0 || x->xQueryTree (display, client, &root, &parent, &children, &numChildren) == 0)
            return 0;

        if (children != nullptr)
            x->xFree (children);

        return parent != root ? parent : 0;
    }
}

void retireXEmbed (std::unique_ptr<juce::XEmbedComponent> embedded, unsigned long clientWindow)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (embedded == nullptr)
        return;

    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    const auto embedding = display != nullptr ? embeddingWindowOf (display, clientWindow) : 0;

    // Deselects the client's events, unmaps it and hands it back to the root window, synced.
    embedded->removeClient();

    if (auto* parent = embedded->getParentComponent())
        parent->removeChildComponent (embedded.get());

    if (embedding != 0)
    {
        // What JUCE's own destructor does for this window, done before the component goes: nothing
        // more is reported, and what was reported but not yet handled is dropped.
        auto* x = juce::X11Symbols::getInstance();
        x->xSelectInput (display, embedding, NoEventMask);
        x->xSync (display, False);

        XEvent event;
        while (x->xCheckWindowEvent (display, embedding, StructureNotifyMask | SubstructureNotifyMask, &event) == True)
        {}
    }

    auto* component = embedded.release();
    juce::MessageManager::callAsync ([component] { delete component; });
}

} // namespace webhost
