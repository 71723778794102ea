#include "BrevantCaldenEditor.h"

#include "CaldenMessages.h"
#include "CaldenResources.h"
#include "DesktopOpener.h"
#include "LinkOut.h"
#include "WebHostHelpers.h"
#include "plugin/EditorSizing.h"

namespace bcp
{

BrevantCaldenEditor::BrevantCaldenEditor (BrevantCaldenProcessor& p)
    : BrevantCaldenEditor (p, Environment {})
{
}

BrevantCaldenEditor::BrevantCaldenEditor (BrevantCaldenProcessor& p, Environment environment)
    : AudioProcessorEditor (p),
      processor (p),
      clockMs (environment.clockMs ? std::move (environment.clockMs)
                                   : std::function<double()> (&juce::Time::getMillisecondCounterHiRes)),
      shownStateRestores (p.getStateRestoreCount()),
      history ((std::size_t) historyPoints, 0.0f)
{
    using webhost::bindNativeFunction;

    const auto options = webhost::WebBrowserComponent::Options()
        .withBackend (environment.backend)
        .withNativeIntegrationEnabled()
        .withKeepPageLoadedWhenBrowserIsHidden()
        .withResourceProvider ([this] (const juce::String& path) { return getResource (path); })
        .withNativeFunction ("bc_getState", bindNativeFunction (this, &BrevantCaldenEditor::getState))
        .withNativeFunction ("bc_set", bindNativeFunction (this, &BrevantCaldenEditor::set))
        .withNativeFunction ("bc_reset", bindNativeFunction (this, &BrevantCaldenEditor::reset))
        .withNativeFunction ("bc_openUrl", bindNativeFunction (this, &BrevantCaldenEditor::openUrl));

    // makeWebViewOptions chooses the platform backend; the recording one stays for tests.
    auto viewOptions = webhost::makeWebViewOptions (options, "Calden", webhost::pageBackgroundColour());
    if (environment.backend == webhost::WebBrowserComponent::Backend::recording)
        viewOptions = viewOptions.withBackend (environment.backend);

    webView = std::make_unique<webhost::WebBrowserComponent> (viewOptions);
    addAndMakeVisible (*webView);
    webView->goToURL (webhost::WebBrowserComponent::getResourceProviderRoot());

    bplug::applyEditorSizing (*this);

    lastTickMs = clockMs();
    startTimer (tickMs);
}

BrevantCaldenEditor::~BrevantCaldenEditor()
{
    stopTimer();
    webView.reset();
}

void BrevantCaldenEditor::paint (juce::Graphics& g)
{
    webhost::paintHostBackground (g);
}

void BrevantCaldenEditor::resized()
{
    bplug::fillEditor (*this, webView.get());
}

std::optional<webhost::WebBrowserComponent::Resource> BrevantCaldenEditor::getResource (const juce::String& path)
{
    return getPageResource (path);
}

void BrevantCaldenEditor::timerCallback()
{
    if (webView == nullptr)
        return;

    const double now = clockMs();
    const double dt = (now - lastTickMs) / 1000.0;
    lastTickMs = now;

    auto& engine = processor.getEngine();
    engine.buildFrame (frame, dt);
    const bool playing = processor.isActive();

    ++tickCount;
    const float* readOut = nullptr;
    int readOutPoints = 0;
    double span = 0.0;

    if (tickCount % historyEveryTicks == 0 || engine.getHistoryCount() < 2)
    {
        readOutPoints = engine.getHistory (history.data(), historyPoints, span);
        readOut = history.data();
    }

    webView->emitEventIfBrowserIsVisible ("bc_frame", makeFrameVar (frame, playing, readOut, readOutPoints, span));

    // A restore sent to a hidden page would be lost, so it waits until the page can hear it; the
    // playing flag goes with every frame anyway.
    const auto restores = processor.getStateRestoreCount();
    const bool restoreToShow = restores != shownStateRestores && webView->isVisible();

    if (playing != lastPlaying || restoreToShow)
    {
        lastPlaying = playing;
        if (restoreToShow)
            shownStateRestores = restores;
        webView->emitEventIfBrowserIsVisible ("bc_state", makeStateVar (processor.getUiState(), playing, caldenVersionText));
    }
}

juce::var BrevantCaldenEditor::stateVar() const
{
    return makeStateVar (processor.getUiState(), processor.isActive(), caldenVersionText);
}

void BrevantCaldenEditor::getState (const Arguments&, Completion done)
{
    done (stateVar());
}

void BrevantCaldenEditor::set (const Arguments& args, Completion done)
{
    if (args.size() >= 2)
        processor.setUiProperty (args[0].toString(), args[1]);

    done (true);
}

void BrevantCaldenEditor::reset (const Arguments&, Completion done)
{
    processor.getEngine().requestReset();
    done (true);
}

void BrevantCaldenEditor::openUrl (const Arguments& args, Completion done)
{
    const auto url = args.isEmpty() ? juce::String() : args[0].toString();

    // The shared rule reads the address as a whole (scheme, exact host, no user info or port) and
    // the opener gets it as one argument, never through a shell.
    if (! webhost::isMakerSiteAddress (url))
    {
        done (false);
        return;
    }

    webhost::openWithDesktop (url);
    done (true);
}

} // namespace bcp
