#pragma once

#include "WebBrowserComponent.h"

namespace webhost
{

/** A file drag the browser helper saw over the page, in this component's coordinates. */
struct FileDragMessage
{
    enum class Kind { enter, move, exit, drop };

    Kind kind = Kind::enter;
    juce::StringArray files;
    juce::Point<int> position;
};

/**
    The real backend: runs the page in our WebKitGTK helper process and embeds the helper's window
    in this component. Paints the page background until the helper's window arrives.

    A helper that ends unexpectedly after its page was up is reaped and started again (at most
    maxHelperRestarts times per view), and the page loads afresh, as at start-up; WebKit's web
    process ending is handled inside the helper by reloading the page. When the page cannot be
    shown (no helper beside the binary, a helper that cannot start, WebKitGTK that cannot start,
    a helper or web process that keeps ending), one sentence saying so goes to stderr and is drawn
    in this component; the owner keeps working either way.

    Closing never waits for the helper: its window is taken out of this component (inside an X
    error trap, so a helper that died first raises no X error in the owning process), its channel
    closed, and the process handed to the module's reaper (HelperProcess), which lets it write its
    storage, reaps it and kills it if it lingers. A view whose storage folder a closing helper still
    writes starts its own helper once that one has ended (painting the background meanwhile).

    Message thread only.
*/
class HelperBrowser : public juce::Component
{
public:
    /** Steps of a close by name, with the milliseconds each took. */
    using CloseSteps = std::vector<std::pair<const char*, double>>;

    struct Callbacks
    {
        /** The page's message text {"eventId", "payload"}, from the top document under the root. */
        std::function<void (const juce::String& json)> pageMessage;
        /** A request for a path under the root; answer through the responder, now or later. */
        std::function<void (const juce::String& path, WebBrowserComponent::ResourceResponder)> resourceRequest;
        /** A file drag over the page. */
        std::function<void (const FileDragMessage&)> fileDrag;
        /** From the destructor, last: what each step of the close took on the closing thread, in
            milliseconds, in order (for the page trace and the editor bench). */
        std::function<void (const CloseSteps&)> closed;
    };

    /** Starts the helper (no shell) and hands it the profile, background and page script settings.
        When the helper cannot be found or started, the component stays a plain background. */
    HelperBrowser (const WebBrowserComponent::Options& options,
                   const juce::StringArray& nativeFunctionNames,
                   Callbacks callbacks);
    ~HelperBrowser() override;

    /** Loads url in the page; the helper refuses anything not under the resource root. */
    void goToURL (const juce::String& url);

    /** Delivers an event to the page (after everything sent before it). */
    void sendEvent (const juce::String& eventName, const juce::String& payloadJson);

    /** Unloads the page while hidden when the options asked for it, reloads it when shown. */
    void setPageShown (bool shown);

    /** True while the helper process is connected. */
    bool isHelperRunning() const;

    /** The helper's process id, or 0 when none runs (for tests). */
    int getHelperProcessId() const;

    /** The X11 window of the embedded page, or 0 before it arrives (for tests). */
    unsigned long getEmbeddedWindowId() const;

    /** Called with each URL the helper refused to load or open (diagnostics and tests). */
    void setNavigationRefusedCallback (std::function<void (const juce::String& url)> callback);

    /** The sentence shown when the page cannot be shown; empty while all is well. */
    juce::String getFailureText() const;

    /** How often a helper that ended unexpectedly is started again, per view. */
    static constexpr int maxHelperRestarts = 3;

    void paint (juce::Graphics&) override;
    void resized() override;

    class Impl;

private:
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (HelperBrowser)
};

} // namespace webhost
