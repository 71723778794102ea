#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace webhost
{

/**
    A component that shows a web page and bridges it to native code: native functions the page can
    call and await, events pushed to the page, and a resource provider that serves the page's files
    from memory under a private scheme root.

    On Linux the page runs in WebKitGTK inside a small helper process of ours, embedded into this
    component; GTK and WebKit never load into the owning process. A helper that crashes is reaped
    and started again a few times, and the page loads afresh as at start-up; when the page cannot
    be shown at all, a sentence saying why goes to stderr and is drawn in the component. With the
    recording backend no helper is started: native functions can be called and emitted events read
    back, for tests of the hosts without a display.

    What a page sends (its messages) is read with limits: strict JSON, at most 64 levels of
    nesting and maxPageMessageBytes (FrameCodec.h); anything else is dropped unread.

    Page side: `window.__JUCE__.backend` with `emitEvent (name, payload)`,
    `addEventListener (name, fn)` (returns a token) and `removeEventListener (token)`. A call is the
    event "__juce__invoke" {name, params, resultId}; its answer is the event "__juce__complete"
    {promiseId, result}.

    Every member is for the message thread only.
*/
class WebBrowserComponent : public juce::Component
{
public:
    /** Answers one native-function call. Call it at most once; later calls, and calls after the
        view is gone, do nothing. May be kept and called later (e.g. from a dialog's callback). */
    using NativeFunctionCompletion = std::function<void (juce::var)>;

    /** A native function: the page's arguments in order, and the completion that answers them. */
    using NativeFunction = std::function<void (const juce::Array<juce::var>&, NativeFunctionCompletion)>;

    /** One served file: its bytes and its MIME type. */
    struct Resource
    {
        std::vector<std::byte> data;
        juce::String mimeType;
    };

    /** Serves a path under the resource root ("/" for the root itself, then e.g. "/ui/app.js").
        No value answers "not found" (404). */
    using ResourceProvider = std::function<std::optional<Resource> (const juce::String& path)>;

    /** Answers one resource request; call it once, from the message thread. */
    using ResourceResponder = std::function<void (std::optional<Resource>)>;

    /** A provider that may answer later (e.g. after a read on a worker thread). */
    using AsyncResourceProvider = std::function<void (const juce::String& path, ResourceResponder)>;

    /** Page-to-native event listener: the payload the page passed to emitEvent. */
    using EventListener = std::function<void (const juce::var&)>;

    enum class Backend
    {
        defaultBackend, ///< the platform's browser (WebKitGTK helper here)
        webview2,       ///< accepted for compatibility with the hosts' option code; same as default here
        recording       ///< no browser: records emitted events and lets tests call native functions
    };

    class Options
    {
    public:
        /** Options of the embedded browser's profile. The user-data folder holds local storage. */
        class WinWebView2
        {
        public:
            [[nodiscard]] WinWebView2 withDLLLocation (const juce::File& f) const               { auto c = *this; c.dllLocation = f; return c; }
            [[nodiscard]] WinWebView2 withUserDataFolder (const juce::File& f) const            { auto c = *this; c.userDataFolder = f; return c; }
            [[nodiscard]] WinWebView2 withStatusBarDisabled() const                            { auto c = *this; c.statusBarDisabled = true; return c; }
            [[nodiscard]] WinWebView2 withBuiltInErrorPageDisabled() const                     { auto c = *this; c.builtInErrorPageDisabled = true; return c; }
            [[nodiscard]] WinWebView2 withBackgroundColour (juce::Colour colour) const         { auto c = *this; c.backgroundColour = colour; return c; }

            juce::File getDLLLocation() const        { return dllLocation; }
            juce::File getUserDataFolder() const     { return userDataFolder; }
            bool getIsStatusBarDisabled() const      { return statusBarDisabled; }
            bool getIsBuiltInErrorPageDisabled() const { return builtInErrorPageDisabled; }
            juce::Colour getBackgroundColour() const { return backgroundColour; }

        private:
            juce::File dllLocation, userDataFolder;
            bool statusBarDisabled = false, builtInErrorPageDisabled = false;
            juce::Colour backgroundColour;
        };

        [[nodiscard]] Options withBackend (Backend b) const                                     { auto c = *this; c.backend = b; return c; }
        [[nodiscard]] Options withNativeIntegrationEnabled (bool enabled = true) const          { auto c = *this; c.nativeIntegration = enabled; return c; }
        [[nodiscard]] Options withKeepPageLoadedWhenBrowserIsHidden() const                    { auto c = *this; c.keepPageLoadedWhenHidden = true; return c; }
        /** allowedOriginIn is accepted for compatibility; every request under the root is served. */
        [[nodiscard]] Options withResourceProvider (ResourceProvider p, std::optional<juce::String> allowedOriginIn = std::nullopt) const
        {
            auto c = *this; c.resourceProvider = std::move (p); c.asyncResourceProvider = {}; c.allowedOrigin = std::move (allowedOriginIn); return c;
        }
        [[nodiscard]] Options withAsyncResourceProvider (AsyncResourceProvider p) const        { auto c = *this; c.asyncResourceProvider = std::move (p); c.resourceProvider = {}; return c; }
        [[nodiscard]] Options withNativeFunction (const juce::Identifier& name, NativeFunction f) const
        {
            auto c = *this; c.nativeFunctions.emplace_back (name, std::move (f)); return c;
        }
        [[nodiscard]] Options withEventListener (const juce::Identifier& name, EventListener l) const
        {
            auto c = *this; c.eventListeners.emplace_back (name, std::move (l)); return c;
        }
        [[nodiscard]] Options withUserScript (const juce::String& script) const                { auto c = *this; c.userScripts.add (script); return c; }
        [[nodiscard]] Options withWinWebView2Options (const WinWebView2& o) const              { auto c = *this; c.winWebView2 = o; return c; }

        /** The page keeps nothing in the browser's storage: local storage, caches and cookies live
            in memory for the view's life only, and the profile's user-data folder is not used.

            Either way, destroying the view never waits for its browser: the helper process is
            handed to a reaper thread of this module and the destructor returns at once. Without
            storage the reaper kills a helper that still runs a few seconds later. With it (the
            profile's user-data folder) the helper writes the page's local storage on its way out,
            and the reaper gives it longer (HelperProcess::storageExitWaitMs); the next view on that
            folder starts its helper once the previous one has ended, and unloading the module (or
            the program's exit) waits for it, up to that grace period. */
        [[nodiscard]] Options withPersistentStorageDisabled() const                           { auto c = *this; c.persistentStorageDisabled = true; return c; }

        /** Lets the page run inline script (script elements with a body, event-handler
            attributes, javascript: addresses). Only for test pages: by default the policy served
            with every page is "script-src 'self'", so script runs only from the page's own files
            and markup injected into a page cannot run any. */
        [[nodiscard]] Options withInlineScriptAllowed() const                                 { auto c = *this; c.inlineScriptAllowed = true; return c; }

        Backend getBackend() const                                   { return backend; }
        bool getNativeIntegrationEnabled() const                     { return nativeIntegration; }
        bool getKeepPageLoadedWhenBrowserIsHidden() const            { return keepPageLoadedWhenHidden; }
        const ResourceProvider& getResourceProvider() const          { return resourceProvider; }
        const AsyncResourceProvider& getAsyncResourceProvider() const { return asyncResourceProvider; }
        const std::optional<juce::String>& getAllowedOrigin() const  { return allowedOrigin; }
        const std::vector<std::pair<juce::Identifier, NativeFunction>>& getNativeFunctions() const { return nativeFunctions; }
        const std::vector<std::pair<juce::Identifier, EventListener>>& getEventListeners() const   { return eventListeners; }
        const juce::StringArray& getUserScripts() const              { return userScripts; }
        const WinWebView2& getWinWebView2BackendOptions() const      { return winWebView2; }
        bool getPersistentStorageDisabled() const                    { return persistentStorageDisabled; }
        bool getInlineScriptAllowed() const                          { return inlineScriptAllowed; }

    private:
        Backend backend = Backend::defaultBackend;
        bool nativeIntegration = false, keepPageLoadedWhenHidden = false;
        bool persistentStorageDisabled = false, inlineScriptAllowed = false;
        ResourceProvider resourceProvider;
        AsyncResourceProvider asyncResourceProvider;
        std::optional<juce::String> allowedOrigin;
        std::vector<std::pair<juce::Identifier, NativeFunction>> nativeFunctions;
        std::vector<std::pair<juce::Identifier, EventListener>> eventListeners;
        juce::StringArray userScripts;
        WinWebView2 winWebView2;
    };

    /** Starts the browser (or the recording backend). Does not navigate: call goToURL. */
    explicit WebBrowserComponent (const Options& options);
    ~WebBrowserComponent() override;

    /** Navigates the view. Only URLs under getResourceProviderRoot() load; others are refused. */
    void goToURL (const juce::String& url);

    /** The root the resource provider serves, ending in "/". */
    static juce::String getResourceProviderRoot();

    /** Sends a named event with a JSON payload to the page; dropped (not queued) while this
        component's own visibility flag is off. Its window being minimised or covered does not
        count: the page goes on receiving events. Events and completions reach the page in the
        order issued. */
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object);

    //==============================================================================
    // Recording backend, for tests of the hosts without a display.

    /** One event the component emitted (recording backend only), in emission order. */
    struct RecordedEvent
    {
        juce::Identifier name;
        juce::var payload;  ///< as the page receives it: parsed back from json
        juce::String json;  ///< the exact strict JSON text that would be sent
    };

    /** Calls a registered native function as the page would. The completion receives the answer
        (possibly later). Returns false when no function has that name. */
    bool invokeNativeFunctionForTesting (const juce::Identifier& name,
                                         const juce::Array<juce::var>& args,
                                         NativeFunctionCompletion completion);

    /** Requests a resource as the page would; the responder receives the answer. */
    void requestResourceForTesting (const juce::String& path, ResourceResponder responder);

    /** Every event emitted while visible, oldest first (recording backend only). */
    const std::vector<RecordedEvent>& getRecordedEvents() const;
    void clearRecordedEvents();

    //==============================================================================
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    class Pimpl;

private:
    std::unique_ptr<Pimpl> pimpl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebBrowserComponent)
};

} // namespace webhost
