#include "PageHarness.h"

#include "HelperBrowser.h"
#include "StrictJson.h"
#include "support/MessagePump.h"


namespace webhosttest
{

bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    return bmtest::pumpMessagesUntil (done, timeoutMs);
}

void pumpFor (int ms)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
    pumpUntil ([end] { return juce::Time::getMillisecondCounterHiRes() > end; }, ms + 1000);
}

juce::File pagesFolder()
{
    return juce::File (WEBHOST_TEST_PAGES);
}

PageHarness::PageHarness (const juce::String& editionWord, PageSetup setup)
{
    using Completion = WebBrowserComponent::NativeFunctionCompletion;
    using Args = const juce::Array<juce::var>&;

    const auto base = WebBrowserComponent::Options()
        .withNativeIntegrationEnabled()
        .withKeepPageLoadedWhenBrowserIsHidden()
        .withAsyncResourceProvider ([this] (const juce::String& path, WebBrowserComponent::ResourceResponder r) { serve (path, std::move (r)); })
        .withNativeFunction ("report", [this] (Args args, Completion done)
        {
            reports[args[0].toString()] = args[1];
            done (true);
        })
        .withNativeFunction ("echo", [] (Args args, Completion done) { done (args[0]); })
        .withNativeFunction ("isTrue", [] (Args, Completion done) { done (true); })
        .withNativeFunction ("number", [] (Args, Completion done) { done (42.5); })
        .withNativeFunction ("later", [this] (Args, Completion done) { laterCompletions.push_back (std::move (done)); })
        .withNativeFunction ("forged", [this] (Args, Completion done) { ++forgedCalls; done (true); });

    auto options = webhost::makeWebViewOptions (base, editionWord, webhost::pageBackgroundColour());

    if (setup.inlineScripts)
        options = options.withInlineScriptAllowed();

    if (setup.quickClose)
        options = options.withPersistentStorageDisabled();

    view = std::make_unique<WebBrowserComponent> (options);

    if (auto* h = helper())
        h->setNavigationRefusedCallback ([this] (const juce::String& url) { refusedUrls.add (url); });

    addAndMakeVisible (*view);
    setBounds (0, 0, 800, 600);
    addToDesktop (0);
    setVisible (true);
}

PageHarness::~PageHarness()
{
    view.reset();
}

void PageHarness::open (const juce::String& path)
{
    view->goToURL (WebBrowserComponent::getResourceProviderRoot() + path);
}

bool PageHarness::waitForReport (const juce::String& key, int timeoutMs)
{
    return pumpUntil ([this, key] { return reports.count (key) > 0; }, timeoutMs);
}

juce::var PageHarness::report (const juce::String& key) const
{
    const auto it = reports.find (key);
    return it != reports.end() ? it->second : juce::var::undefined();
}

juce::String PageHarness::reportJson (const juce::String& key) const
{
    return webhost::toStrictJson (report (key));
}

webhost::HelperBrowser* PageHarness::helper() const
{
    for (auto* child : view->getChildren())
        if (auto* h = dynamic_cast<webhost::HelperBrowser*> (child))
            return h;

    return nullptr;
}

void PageHarness::resized()
{
    if (view != nullptr)
        view->setBounds (getLocalBounds());
}

void PageHarness::serve (const juce::String& path, WebBrowserComponent::ResourceResponder responder)
{
    if (path == "/slow.json")
    {
        slowResponders.push_back (std::move (responder));
        return;
    }

    const auto name = path == "/" ? juce::String ("index.html") : path.fromLastOccurrenceOf ("/", false, false);
    const auto file = pagesFolder().getChildFile (name);

    if (name.isEmpty() || ! file.existsAsFile())
    {
        responder (std::nullopt);
        return;
    }

    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto* begin = static_cast<const std::byte*> (bytes.getData());
    responder (WebBrowserComponent::Resource { { begin, begin + bytes.getSize() }, webhost::mimeTypeForPath (name) });
}

bool PageHarness::isInterestedInFileDrag (const juce::StringArray& files)
{
    dragCalls.add ("interested " + files.joinIntoString ("|"));
    return true;
}

void PageHarness::fileDragEnter (const juce::StringArray& files, int, int)
{
    dragCalls.add ("enter " + files.joinIntoString ("|"));
}

void PageHarness::fileDragMove (const juce::StringArray&, int, int)
{
    ++dragMoves;
}

void PageHarness::fileDragExit (const juce::StringArray&)
{
    dragCalls.add ("exit");
}

void PageHarness::filesDropped (const juce::StringArray& files, int x, int y)
{
    dragCalls.add ("drop " + files.joinIntoString ("|") + " at " + juce::String (x) + "," + juce::String (y));
}

} // namespace webhosttest
