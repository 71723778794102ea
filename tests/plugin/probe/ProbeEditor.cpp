#include "ProbeEditor.h"

#include "DesktopOpener.h"
#include "LinkOut.h"
#include "ProbePage.h"
#include "ProbeReport.h"
#include "WebHostHelpers.h"
#include "plugin/EditorSizing.h"

namespace probe
{

namespace
{
    std::atomic<int> editorsMade { 0 };

    juce::String environment (const char* name)
    {
        const char* value = std::getenv (name);
        return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
    }
}

ProbeEditor::ProbeEditor (ProbeProcessor& p)
    : AudioProcessorEditor (p), editorNumber (++editorsMade), processor (p)
{
    using Completion = webhost::WebBrowserComponent::NativeFunctionCompletion;
    using Args = juce::Array<juce::var>;

    if (const auto opener = environment ("BREVANT_PROBE_OPENER"); opener.isNotEmpty())
        webhost::setDesktopOpenerProgram (opener);

    auto options = webhost::WebBrowserComponent::Options()
        .withNativeIntegrationEnabled()
        .withKeepPageLoadedWhenBrowserIsHidden()
        .withPersistentStorageDisabled()
        .withResourceProvider ([this] (const juce::String& path) { return serve (path); })
        .withNativeFunction ("probe_echo", [] (const Args& args, Completion done)
        {
            done (args.isEmpty() ? juce::var() : args[0]);
        })
        .withNativeFunction ("probe_report", [this] (const Args& args, Completion done)
        {
            const auto message = args.isEmpty() ? juce::var() : args[0];
            reportEvent (message["event"].toString(), message["detail"]);
            done (true);
        })
        .withNativeFunction ("probe_getConfig", [] (const Args&, Completion done)
        {
            auto config = juce::DynamicObject::Ptr (new juce::DynamicObject());
            config->setProperty ("linkOut", environment ("BREVANT_PROBE_LINK_OUT"));
            done (juce::var (config.get()));
        })
        .withNativeFunction ("probe_openUrl", [] (const Args& args, Completion done)
        {
            const auto url = args.isEmpty() ? juce::String() : args[0].toString();
            done (webhost::isMakerSiteAddress (url) && webhost::openWithDesktop (url));
        });

    webView = std::make_unique<webhost::WebBrowserComponent> (
        webhost::makeWebViewOptions (options, "Probe", webhost::pageBackgroundColour()));
    addAndMakeVisible (*webView);
    webView->goToURL (webhost::WebBrowserComponent::getResourceProviderRoot());

    bplug::applyEditorSizing (*this);
    reportEvent ("opened");
    startTimerHz (30);
}

ProbeEditor::~ProbeEditor()
{
    stopTimer();
    webView.reset();
    reportEvent ("closed");
}

void ProbeEditor::paint (juce::Graphics& g)
{
    webhost::paintHostBackground (g);
}

void ProbeEditor::resized()
{
    bplug::fillEditor (*this, webView.get());
}

void ProbeEditor::timerCallback()
{
    webView->emitEventIfBrowserIsVisible ("probe_tick", ++ticks);
}

std::optional<webhost::WebBrowserComponent::Resource> ProbeEditor::serve (const juce::String& path)
{
    const auto name = path == "/" ? juce::String ("index.html") : path.fromFirstOccurrenceOf ("/", false, false);

    for (int i = 0; i < ProbePage::namedResourceListSize; ++i)
    {
        if (name != ProbePage::originalFilenames[i])
            continue;

        int size = 0;
        const auto* bytes = reinterpret_cast<const std::byte*> (ProbePage::getNamedResource (ProbePage::namedResourceList[i], size));
        reportEvent ("served", path);
        return webhost::WebBrowserComponent::Resource { { bytes, bytes + size }, webhost::mimeTypeForPath (name) };
    }

    reportEvent ("missing", path);
    return std::nullopt;
}

void ProbeEditor::reportEvent (const juce::String& event, const juce::var& detail)
{
    auto line = juce::DynamicObject::Ptr (new juce::DynamicObject());
    line->setProperty ("event", event);
    line->setProperty ("instance", processor.instanceNumber);
    line->setProperty ("editor", editorNumber);

    if (! detail.isVoid())
        line->setProperty ("detail", detail);

    report (line);
}

} // namespace probe
