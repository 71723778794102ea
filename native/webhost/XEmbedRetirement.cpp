// Xlib's declarations come with JUCE's GUI headers here (JUCE_GUI_BASICS_INCLUDE_XHEADERS, set for this
// source in CMakeLists.txt).
#include <juce_gui_basics/juce_gui_basics.h>

#include "XEmbedRetirement.h"

#include <algorithm>
#include <vector>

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

    /** The retired components whose deleting message has not run yet. Whatever is still here when
        JUCE shuts its GUI down (a message loop that ended before dispatching them) is deleted then:
        nothing will dispatch those messages any more, and the X connection, made before this list,
        is closed after it. Message thread. */
    class RetiredComponents final : private juce::DeletedAtShutdown
    {
    public:
        ~RetiredComponents() override { clearSingletonInstance(); }

        void add (std::unique_ptr<juce::Component> component) { components.push_back (std::move (component)); }

        void remove (juce::Component* component)
        {
            const auto found = std::find_if (components.begin(), components.end(),
                                             [component] (const auto& c) { return c.get() == component; });
            if (found != components.end())
                components.erase (found);
        }

        JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (RetiredComponents)

    private:
        std::vector<std::unique_ptr<juce::Component>> components;
    };

    JUCE_IMPLEMENT_SINGLETON (RetiredComponents)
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

    auto* component = embedded.get();
    RetiredComponents::getInstance()->add (std::move (embedded));
    juce::MessageManager::callAsync ([component]
    {
        if (auto* retired = RetiredComponents::getInstanceWithoutCreating())
            retired->remove (component);
    });
}

} // namespace webhost
