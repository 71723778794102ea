// The Tandrel page in the real page host (WebKitGTK in our browser helper) on a virtual display, as
// the plug-in's provider serves it, against the fake plug-in of the browser tests: it runs without
// a script error, lays itself out for the editor's size, shows a restored reference, and leaves a
// screenshot of what a user sees with the fonts Debian gives WebKitGTK. The test counts frames
// drawn, never their rate.

#include "tandrel/PageResources.h"

#include "WebHostHelpers.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <map>

namespace
{
using webhost::WebBrowserComponent;

/**
    Before the page's scripts: keeps the host's real backend for reporting, installs the fake
    plug-in in its place, collects script errors, and reports what the page shows once it has
    drawn ten frames and has the window's size (the embedded view may start at another size and get
    the window's a while later on a loaded machine).
*/
juce::String pageScript (const juce::String& config)
{
    const auto fake = juce::File (BREVANT_FAKE_TANDREL).loadFileAsString();
    return "(function () {\n"
           "  var host = window.__JUCE__.backend;\n"
           "  var errors = [];\n"
           "  window.addEventListener('error', function (e) { errors.push(String(e.message)); });\n"
           "  var module = { exports: {} };\n"
           + fake + "\n"
           "  module.exports.installFakeTandrel(" + config + ");\n"
           "  var report = function () {\n"
           "    var perf = window.__brevantPerf;\n"
           "    var sized = window.innerWidth === 1448 && window.innerHeight === 968;\n"
           "    if (!perf || perf.frames < 10 || !sized) return setTimeout(report, 100);\n"
           "    var stage = document.getElementById('stage');\n"
           "    host.emitEvent('__juce__invoke', { name: 'report', resultId: 0, params: [JSON.stringify({\n"
           "      errors: errors, k: stage.dataset.k, scale: stage.dataset.scale,\n"
           "      title: document.getElementById('refTitle').textContent,\n"
           "      note: document.querySelector('#loadRow small').textContent,\n"
           "      delta: document.getElementById('lmDelta').textContent })] });\n"
           "  };\n"
           "  window.addEventListener('load', report);\n"
           "})();\n";
}

class PageWindow : public juce::Component
{
public:
    explicit PageWindow (const juce::String& userScript)
    {
        const auto options = WebBrowserComponent::Options()
            .withNativeIntegrationEnabled()
            .withKeepPageLoadedWhenBrowserIsHidden()
            .withResourceProvider ([] (const juce::String& path) { return btp::getPageResource (path); })
            .withNativeFunction ("report", [this] (const juce::Array<juce::var>& args, WebBrowserComponent::NativeFunctionCompletion done)
            {
                report = juce::JSON::parse (args[0].toString());
                done (true);
            })
            .withUserScript (userScript);

        view = std::make_unique<WebBrowserComponent> (webhost::makeWebViewOptions (options, "Tandrel", webhost::pageBackgroundColour()));
        addAndMakeVisible (*view);
        setBounds (0, 0, 1448, 968);
        addToDesktop (0);
        setVisible (true);
        view->goToURL (WebBrowserComponent::getResourceProviderRoot());
    }

    ~PageWindow() override { view.reset(); }

    void resized() override { view->setBounds (getLocalBounds()); }
    void paint (juce::Graphics& g) override { webhost::paintHostBackground (g); }

    juce::var report;

private:
    std::unique_ptr<WebBrowserComponent> view;
};

void saveScreenshot (const juce::String& name)
{
    const juce::File folder (BREVANT_SCREENSHOT_DIR);
    ASSERT_TRUE (folder.createDirectory());
    juce::ChildProcess import;
    ASSERT_TRUE (import.start (juce::StringArray { "import", "-window", "root", "-crop", "1448x968+0+0", "+repage",
                                                   folder.getChildFile (name).getFullPathName() }));
    bmtest::pumpMessagesUntil ([&] { return ! import.isRunning(); });
    EXPECT_EQ (import.getExitCode(), 0u) << "import (imagemagick) could not save " << name;
}
} // namespace

TEST (TandrelPageInWebKit, RunsLaysOutAndShowsARestoredReference)
{
    const auto dataHome = juce::File::createTempFile ("brevant-tandrel-data");
    ASSERT_TRUE (dataHome.createDirectory());
    setenv ("XDG_DATA_HOME", dataHome.getFullPathName().toRawUTF8(), 1);
    // No GPU on a virtual display: WebKit's DMA-BUF renderer paints this page there at well under a
    // frame a second; the plain software path keeps up.
    setenv ("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);

    const juce::String config = R"({"state":{"playing":true,"lufsA":-10.4,"levelMatch":true,"trackName":"Mix Bus",
        "position":80,"ui":{"view":"both"},"reference":{"path":"/home/user/Music/Velmoran - Lanterns.wav","lufs":-14,"duration":214}},
        "frameA":{"db":-28,"tilt":-3.5,"bumps":[[60,7,1],[3000,-3,1]],"peakL":0.7,"peakR":0.62,"bands":{"low":-3.2,"mid":-5.9,"high":-12.4}},
        "frameB":{"db":-31,"tilt":-2.5,"bumps":[[50,5,1.2],[5000,3,1.5]],"peakL":0.55,"peakR":0.6}})";

    {
        PageWindow window (pageScript (config));
        ASSERT_TRUE (bmtest::pumpMessagesUntil ([&] { return window.report.isObject(); })) << "the page never drew ten frames at the window's size";

        const auto& r = window.report;
        EXPECT_EQ (r["errors"].size(), 0) << juce::JSON::toString (r["errors"]);
        EXPECT_EQ (r["k"].toString(), "0.967");
        EXPECT_EQ (r["scale"].toString(), "1.000");
        EXPECT_EQ (r["title"].toString(), "Velmoran - Lanterns");
        EXPECT_EQ (r["note"].toString(), juce::CharPointer_UTF8 ("WAV \xc2\xb7 AIFF \xc2\xb7 MP3 \xc2\xb7 FLAC"));
        EXPECT_EQ (r["delta"].toString(), juce::CharPointer_UTF8 ("ON \xc2\xb7 YOUR MIX -3.6 dB"));

        saveScreenshot ("tandrel-webkit-both.png");
    }

    dataHome.deleteRecursively();
}

int main (int argc, char** argv)
{
    // What START_JUCE_APPLICATION would give: Xlib threading and a lenient X error handler (JUCE
    // asks for window-manager atoms a bare virtual display does not have).
    XInitThreads();
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
