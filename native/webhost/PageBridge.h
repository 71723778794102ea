#pragma once

#include "WebBrowserComponent.h"

#include <map>
#include <memory>

namespace webhost
{

/**
    The page-independent half of a view: the registered native functions, the page-to-native event
    listeners and the resource provider, and the envelope that connects them to a page.

    The page calls a native function by emitting "__juce__invoke" {name, params, resultId}; the
    answer goes back as the event "__juce__complete" {promiseId, result}. Everything for the page
    leaves through one sink, in the order it was issued, as an event name and strict JSON text.

    Completions and resource responders handed out are one-shot, and become no-ops once this
    bridge is destroyed, so a late answer (a dialog's callback) after the view is gone is harmless.
    Message thread only.
*/
class PageBridge
{
public:
    /** Receives what goes to the page: the event name and its payload as strict JSON. */
    using Sink = std::function<void (const juce::String& eventName, const juce::String& payloadJson)>;

    /** The event names of the call envelope. */
    static constexpr const char* invokeEventName = "__juce__invoke";
    static constexpr const char* completeEventName = "__juce__complete";

    PageBridge (const WebBrowserComponent::Options& options, Sink sink);
    ~PageBridge();

    /** Handles one event the page emitted. "__juce__invoke" calls the named native function (an
        unknown name is answered with null; params that are not an array count as none); any
        other name goes to the listeners registered for it. Allocates. */
    void handlePageEvent (const juce::String& eventId, const juce::var& payload);

    /** Handles the page's message text {"eventId": name, "payload": value}; anything else is
        ignored, as is text that is not strict JSON, nests arrays and objects deeper than 64 levels
        or exceeds maxPageMessageBytes (it never reaches JUCE's parser). */
    void handlePageMessageJson (const juce::String& json);

    /** Calls a native function as the page would; then receives the answer, at most once.
        Returns false (and never calls then) when no function has that name. */
    bool invoke (const juce::Identifier& name,
                 const juce::Array<juce::var>& args,
                 WebBrowserComponent::NativeFunctionCompletion then);

    /** Sends an event to the page through the sink, now, regardless of visibility. */
    void emit (const juce::Identifier& eventId, const juce::var& payload);

    /** Asks the provider for path; responder receives the answer at most once (no value when
        there is no provider). */
    void requestResource (const juce::String& path, WebBrowserComponent::ResourceResponder responder);

    /** The registered native function names, in registration order. */
    juce::StringArray getNativeFunctionNames() const;

private:
    template <typename Fn>
    auto makeOneShot (Fn fn) const;

    Sink sink;
    std::vector<std::pair<juce::Identifier, WebBrowserComponent::NativeFunction>> functions;
    std::multimap<juce::String, WebBrowserComponent::EventListener> listeners;
    WebBrowserComponent::ResourceProvider provider;
    WebBrowserComponent::AsyncResourceProvider asyncProvider;
    std::shared_ptr<const bool> alive = std::make_shared<const bool> (true);

    JUCE_DECLARE_NON_COPYABLE (PageBridge)
};

} // namespace webhost
