/*
 * Implements the web view through a Pimpl that owns a PageBridge, an optional PageTrace and,
 * except with the recording backend, a HelperBrowser child. The bridge's sink feeds toPage, which
 * hands events to the helper. The helper's callbacks bring page messages, resource requests, file
 * drags and close steps back to the bridge, the trace and the component tree. With the recording
 * backend there is no helper, and emitted events are stored as RecordedEvent values instead. The
 * public methods forward to the Pimpl.
 */
#include "WebBrowserComponent.h"

#include "HelperBrowser.h"
#include "PageBridge.h"
#include "PageTrace.h"
#include "FrameCodec.h"
#include "StrictJson.h"

namespace webhost
{

namespace
{
    bool isUnderRoot (const juce::String& url)
    {
        // A plain prefix match against the root string.
        return url.startsWith (WebBrowserComponent::getResourceProviderRoot());
    }
}

//==============================================================================
class WebBrowserComponent::Pimpl
{
public:
    // The bridge's sink calls toPage, which checks browser; browser is null until the end of this
    // constructor, so anything sent earlier is dropped.
    Pimpl (WebBrowserComponent& ownerIn, const Options& optionsIn)
        : owner (ownerIn),
          options (optionsIn),
          recording (options.getBackend() == Backend::recording),
          bridge (options, [this] (const juce::String& name, const juce::String& json) { toPage (name, json); })
    {
        // With the recording backend there is no trace, no test script and no helper, and browser
        // stays null.
        if (recording)
            return;

        trace = PageTrace::start();

        // Added before the helper is built, because the helper receives options at construction.
        if (const auto script = PageTrace::testUserScript(); script.isNotEmpty())
            options = options.withUserScript (script);

        HelperBrowser::Callbacks callbacks;
        // browser is the last member, so it is destroyed first, before the trace and bridge that
        // these callbacks use.
        callbacks.pageMessage = [this] (const juce::String& json)
        {
            // traceCall parses the text a second time, and only when tracing is on.
            if (trace != nullptr)
                traceCall (json);

            bridge.handlePageMessageJson (json);
        };
        callbacks.resourceRequest = [this] (const juce::String& path, ResourceResponder responder)
        {
            // Wraps the responder so that each answer is traced with its path before it is
            // delivered.
            if (trace != nullptr)
                responder = [this, path, responder = std::move (responder)] (std::optional<Resource> resource)
                {
                    if (trace != nullptr)
                        trace->served (path, resource.has_value());

                    responder (std::move (resource));
                };

            // The bridge adds its one-shot wrapper around the traced responder.
            bridge.requestResource (path, std::move (responder));
        };
        callbacks.fileDrag = [this] (const FileDragMessage& message) { relayFileDrag (message); };

        if (trace != nullptr)
            callbacks.closed = [this] (const HelperBrowser::CloseSteps& steps) { trace->closeSteps (steps); };

        // The native function names are fixed when the helper starts.
        browser = std::make_unique<HelperBrowser> (options, bridge.getNativeFunctionNames(), std::move (callbacks));
        owner.addAndMakeVisible (*browser);
    }

    ~Pimpl()
    {
        // A target that is still mid-drag gets fileDragExit before the view goes.
        endFileDrag();
    }

    void goToURL (const juce::String& url)
    {
        // URLs outside the root are ignored silently, and lastURL is left unchanged.
        if (! isUnderRoot (url))
            return;

        lastURL = url;

        // With the recording backend only lastURL is kept.
        if (browser != nullptr)
            browser->goToURL (url);
    }

    void emitIfVisible (const juce::Identifier& eventId, const juce::var& payload)
    {
        // The view's own flag only: a page whose window is minimised or covered keeps receiving
        // events, or its pending work (an analysis it waits for) would never settle.
        if (! owner.isVisible())
            return;

        if (recording)
        {
            // The text is parsed back so the recorded payload matches what a page would receive; a
            // NaN double appears as null in both.
            const auto json = toStrictJson (payload);
            recorded.push_back ({ eventId, juce::JSON::parse (json), json });
            return;
        }

        // Goes through the bridge's sink to toPage.
        bridge.emit (eventId, payload);
    }

    void layout()
    {
        if (browser != nullptr)
            browser->setBounds (owner.getLocalBounds());
    }

    void visibilityMayHaveChanged()
    {
        // Uses isShowing, which depends on every parent, while emitIfVisible checks only this
        // component's own flag.
        if (browser != nullptr)
            browser->setPageShown (owner.isShowing());
    }

    PageBridge& getBridge() { return bridge; }
    std::vector<RecordedEvent>& getRecorded() { return recorded; }
    HelperBrowser* getHelperBrowser() { return browser.get(); }

private:
    void toPage (const juce::String& name, const juce::String& json)
    {
        // Nothing is sent while browser is null: with the recording backend, or during
        // construction.
        if (browser == nullptr)
            return;

        browser->sendEvent (name, json);

        // An event is traced only after it has been handed to the helper.
        if (trace != nullptr)
            trace->sent (name);
    }

    void traceCall (const juce::String& json)
    {
        // The same limits as the bridge apply, so text the bridge drops is never traced as a call.
        const auto message = parseUntrustedJson (json, maxPageMessageBytes);

        if (message.has_value() && (*message)["eventId"].toString() == PageBridge::invokeEventName)
            trace->called ((*message)["payload"]["name"].toString());
    }

    /** File drags over the page land in the helper's window, not in JUCE: hand them to the
        nearest enclosing component (this one included) that takes file drags, as JUCE would. */
    void relayFileDrag (const FileDragMessage& message)
    {
        using Kind = FileDragMessage::Kind;

        if (message.kind == Kind::exit)
        {
            endFileDrag();
            return;
        }

        // A new search happens on enter, or on a move or drop that arrives without a current
        // target; a drop with no earlier enter can still reach a target.
        if (message.kind == Kind::enter || dragTarget == nullptr)
        {
            endFileDrag();
            dragFiles = message.files;

            // Walks from this component up through its parents; the first one interested in the
            // files wins, and when none is, later messages search again.
            for (auto* c = static_cast<juce::Component*> (&owner); c != nullptr; c = c->getParentComponent())
            {
                if (auto* target = dynamic_cast<juce::FileDragAndDropTarget*> (c); target != nullptr && target->isInterestedInFileDrag (dragFiles))
                {
                    dragTarget = c;
                    // Converts the position from this component's coordinates to the target's.
                    const auto p = c->getLocalPoint (&owner, message.position);
                    target->fileDragEnter (dragFiles, p.x, p.y);
                    break;
                }
            }
        }

        // The SafePointer gives null when the target was deleted during the drag.
        auto* targetComponent = dragTarget.getComponent();

        if (targetComponent == nullptr)
            return;

        // Not null: dragTarget is set only to components that passed this cast.
        auto* target = dynamic_cast<juce::FileDragAndDropTarget*> (targetComponent);
        const auto p = targetComponent->getLocalPoint (&owner, message.position);

        if (message.kind == Kind::move)
            target->fileDragMove (dragFiles, p.x, p.y);
        else if (message.kind == Kind::drop)
        {
            // Cleared before filesDropped, so a drop ends the drag without fileDragExit and the
            // next message starts a new search.
            dragTarget = nullptr;
            // A drop that carries no files uses the list from the enter.
            target->filesDropped (message.files.isEmpty() ? dragFiles : message.files, p.x, p.y);
        }
    }

    void endFileDrag()
    {
        if (auto* c = dragTarget.getComponent())
            if (auto* target = dynamic_cast<juce::FileDragAndDropTarget*> (c))
                target->fileDragExit (dragFiles);

        dragTarget = nullptr;
    }

    WebBrowserComponent& owner;
    Options options;
    const bool recording;
    std::vector<RecordedEvent> recorded;
    juce::String lastURL;
    // Becomes null by itself when the target component is deleted.
    juce::Component::SafePointer<juce::Component> dragTarget;
    juce::StringArray dragFiles;
    PageBridge bridge;
    std::unique_ptr<PageTrace> trace;
    std::unique_ptr<HelperBrowser> browser;
};

//==============================================================================
WebBrowserComponent::WebBrowserComponent (const Options& options)
{
    // The Pimpl constructor adds the helper as a child of this component, so it runs here in the
    // constructor body.
    pimpl = std::make_unique<Pimpl> (*this, options);
}

WebBrowserComponent::~WebBrowserComponent() = default;

void WebBrowserComponent::goToURL (const juce::String& url)
{
    pimpl->goToURL (url);
}

juce::String WebBrowserComponent::getResourceProviderRoot()
{
    return "juce://juce.backend/";
}

void WebBrowserComponent::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object)
{
    JUCE_ASSERT_MESSAGE_THREAD
    pimpl->emitIfVisible (eventId, object);
}

bool WebBrowserComponent::invokeNativeFunctionForTesting (const juce::Identifier& name,
                                                          const juce::Array<juce::var>& args,
                                                          NativeFunctionCompletion completion)
{
    // Goes straight to the bridge: the result reaches completion directly, and no
    // "__juce__complete" event is sent.
    return pimpl->getBridge().invoke (name, args, std::move (completion));
}

void WebBrowserComponent::requestResourceForTesting (const juce::String& path, ResourceResponder responder)
{
    // Skips the trace wrapper that page requests get.
    pimpl->getBridge().requestResource (path, std::move (responder));
}

const std::vector<WebBrowserComponent::RecordedEvent>& WebBrowserComponent::getRecordedEvents() const
{
    return pimpl->getRecorded();
}

void WebBrowserComponent::clearRecordedEvents()
{
    pimpl->getRecorded().clear();
}

void WebBrowserComponent::resized()
{
    pimpl->layout();
}

void WebBrowserComponent::visibilityChanged()
{
    pimpl->visibilityMayHaveChanged();
}

void WebBrowserComponent::parentHierarchyChanged()
{
    // Whether the view is showing also depends on its parents, so a change in the hierarchy is
    // checked as well.
    pimpl->visibilityMayHaveChanged();
}

} // namespace webhost
