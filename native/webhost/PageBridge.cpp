/*
 * Routes a page's events to native code and sends answers back to the page through one sink. Page
 * text enters through handlePageMessageJson, which validates it before handlePageEvent either
 * passes an "__juce__invoke" call to invoke or hands the event to the listeners for its name.
 * Answers and native events leave through emit as strict JSON. Completions and resource responders
 * are wrapped by makeOneShot, which holds only a weak reference to the bridge's alive flag, so a
 * callback that outlives the bridge does nothing.
 */
#include "PageBridge.h"

#include "FrameCodec.h"
#include "StrictJson.h"

namespace webhost
{

template <typename Fn>
auto PageBridge::makeOneShot (Fn fn) const
{
    // Copies of a std::function share the flag, so every copy of one completion answers once.
    auto used = std::make_shared<bool> (false);
    std::weak_ptr<const bool> life = alive;

    return [used, life, fn = std::move (fn)] (auto&& answer) mutable
    {
        // The flag is set before the lifetime check, so a call made after the bridge is gone still
        // uses up the single answer.
        if (*used)
            return;

        *used = true;

        // Only weak copies of alive leave the bridge, so this expires when the bridge is destroyed
        // and fn, which may reach the bridge, is skipped.
        if (life.expired())
            return;

        fn (std::forward<decltype (answer)> (answer));
    };
}

PageBridge::PageBridge (const WebBrowserComponent::Options& options, Sink sinkIn)
    : sink (std::move (sinkIn)),
      functions (options.getNativeFunctions()),
      provider (options.getResourceProvider()),
      asyncProvider (options.getAsyncResourceProvider())
{
    for (const auto& [name, listener] : options.getEventListeners())
        listeners.emplace (name.toString(), listener);
}

PageBridge::~PageBridge() = default;

void PageBridge::handlePageEvent (const juce::String& eventId, const juce::var& payload)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (eventId == invokeEventName)
    {
        // A missing "name" reads as an empty string, which is answered with null below.
        const auto name = payload["name"].toString();
        // resultId is echoed unchanged as promiseId, whatever its type.
        const auto resultId = payload["resultId"];
        const auto* params = payload["params"].getArray();
        const auto args = params != nullptr ? *params : juce::Array<juce::var>();

        // Captures this; a delayed answer depends on invoke's one-shot wrapper, which drops it
        // once the bridge is gone.
        auto answer = [this, resultId] (const juce::var& result)
        {
            // The var takes over the released object through its reference count.
            auto envelope = std::make_unique<juce::DynamicObject>();
            envelope->setProperty ("promiseId", resultId);
            envelope->setProperty ("result", result);
            emit (completeEventName, juce::var (envelope.release()));
        };

        // For example, a payload of {"name": "save"} with no function named save makes invoke
        // return false, and the page gets {"promiseId": resultId, "result": null}, so its promise
        // still settles.
        if (name.isEmpty() || ! invoke (name, args, answer))
            answer ({});

        return;
    }

    // Copied first: a listener may be the reason this bridge goes away.
    std::vector<WebBrowserComponent::EventListener> matching;

    // multimap keeps equal keys in insertion order, so listeners run in registration order.
    for (auto [it, end] = listeners.equal_range (eventId); it != end; ++it)
        matching.push_back (it->second);

    std::weak_ptr<const bool> life = alive;

    // Each listener is checked against life before it runs, so listeners after one that destroyed
    // the bridge are skipped; the loop touches only locals.
    for (auto& listener : matching)
        if (! life.expired())
            listener (payload);
}

void PageBridge::handlePageMessageJson (const juce::String& json)
{
    const auto message = parseUntrustedJson (json, maxPageMessageBytes);

    // For example, text of ["x"] or {"eventId": 5} is ignored; a missing "payload" reaches
    // handlePageEvent as a void var.
    if (! message.has_value() || ! message->isObject() || ! (*message)["eventId"].isString())
        return;

    handlePageEvent ((*message)["eventId"].toString(), (*message)["payload"]);
}

bool PageBridge::invoke (const juce::Identifier& name,
                         const juce::Array<juce::var>& args,
                         WebBrowserComponent::NativeFunctionCompletion then)
{
    JUCE_ASSERT_MESSAGE_THREAD

    for (const auto& [functionName, function] : functions)
    {
        // Linear scan: when a name is registered twice, only the first registration is ever
        // called.
        if (functionName != name)
            continue;

        // then may be empty, so it is tested before the call.
        auto completion = makeOneShot ([then = std::move (then)] (juce::var result) { if (then) then (std::move (result)); });
        function (args, WebBrowserComponent::NativeFunctionCompletion (std::move (completion)));
        // True as soon as the function has been called, whether or not it has answered yet.
        return true;
    }

    return false;
}

void PageBridge::emit (const juce::Identifier& eventId, const juce::var& payload)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (sink)
        sink (eventId.toString(), toStrictJson (payload));
}

void PageBridge::requestResource (const juce::String& path, WebBrowserComponent::ResourceResponder responder)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto once = WebBrowserComponent::ResourceResponder (
        makeOneShot ([responder = std::move (responder)] (std::optional<WebBrowserComponent::Resource> r)
                     { if (responder) responder (std::move (r)); }));

    // The async provider wins when both are set; a synchronous provider's answer arrives before
    // this call returns.
    if (asyncProvider)
        asyncProvider (path, std::move (once));
    else if (provider)
        once (provider (path));
    else
        once (std::nullopt);
}

juce::StringArray PageBridge::getNativeFunctionNames() const
{
    juce::StringArray names;

    // Duplicated names appear as often as they were registered.
    for (const auto& entry : functions)
        names.add (entry.first.toString());

    return names;
}

} // namespace webhost
