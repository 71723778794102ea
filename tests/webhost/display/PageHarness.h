#pragma once

#include "HelperBrowser.h"
#include "WebHostHelpers.h"

#include "support/MessagePump.h"

#include <atomic>
#include <functional>
#include <map>

namespace webhosttest
{

using webhost::WebBrowserComponent;

/** Runs the message loop until done() holds or timeoutMs pass; returns done(). */
bool pumpUntil (const std::function<bool()>& done, int timeoutMs = bmtest::hangLimitMs);

/** Runs the message loop for ms milliseconds. */
void pumpFor (int ms);

/** The test pages' folder. */
juce::File pagesFolder();

/** BadWindow errors that reached the process's own X error handler (as a host's would see them)
    on the display JUCE uses; counted by the test program's main. */
int countHostBadWindowErrors();

/** How a harness sets up its view. */
struct PageSetup
{
    /** The test pages run inline script; the product pages' strict policy forbids it. */
    bool inlineScripts = true;
    /** No storage kept (as Tandrel's page): a closed view's helper is given a short grace. */
    bool quickClose = false;
};

/**
    A window holding a real view of the test pages, like a host component: it paints the page
    background, takes file drags (recording every call), and registers the test's native functions:
    "report" (key, value) stores what the page saw, "echo" answers its argument, "isTrue" true,
    "number" 42.5, "later" keeps its completion for the test, "forged" must never run.
    "/slow.json" is answered only when the test says so.
*/
class PageHarness : public juce::Component, public juce::FileDragAndDropTarget
{
public:
    explicit PageHarness (const juce::String& editionWord, PageSetup setup = {});
    ~PageHarness() override;

    /** Opens path under the resource root, e.g. "index.html". */
    void open (const juce::String& path);

    /** Waits for the page to report key. */
    bool waitForReport (const juce::String& key, int timeoutMs = bmtest::hangLimitMs);

    juce::var report (const juce::String& key) const;
    juce::String reportJson (const juce::String& key) const;

    webhost::HelperBrowser* helper() const;

    WebBrowserComponent& getView() { return *view; }

    std::map<juce::String, juce::var> reports;
    std::vector<WebBrowserComponent::NativeFunctionCompletion> laterCompletions;
    std::vector<WebBrowserComponent::ResourceResponder> slowResponders;
    juce::StringArray refusedUrls;
    juce::StringArray dragCalls;
    int forgedCalls = 0;
    int dragMoves = 0;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    void paint (juce::Graphics& g) override { webhost::paintHostBackground (g); }
    void resized() override;

private:
    void serve (const juce::String& path, WebBrowserComponent::ResourceResponder responder);

    std::unique_ptr<WebBrowserComponent> view;
};

} // namespace webhosttest
