// The Sorlin page in the real engine, WebKitGTK through the application's page host, with the
// fonts this machine has: the longest text each verdict card can show must fit, the verdict title
// on its line and the detail (the true peak's clip count included) within its two lines. The page
// is served by the application's own provider; a user script puts the texts on screen through the
// page's bridge and measures them (text-fit.js).

#include "PageText.h"
#include "StrictJson.h"
#include "WebBrowserComponent.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>

namespace
{
juce::String readScript (const char* path)
{
    const juce::File file (path);
    EXPECT_TRUE (file.existsAsFile()) << path;
    return file.loadFileAsString();
}

/** A window with the page in it, as the application shows it (its design size). */
class PageWindow : public juce::Component
{
public:
    explicit PageWindow (const juce::String& userScript)
    {
        auto options = webhost::WebBrowserComponent::Options()
                           .withNativeIntegrationEnabled()
                           .withResourceProvider ([] (const juce::String& path) { return sorapp::getPageResource (path); })
                           .withUserScript (userScript)
                           .withNativeFunction ("fit_results", [this] (const juce::Array<juce::var>& args, auto complete)
                           {
                               results = args.isEmpty() ? juce::var() : args[0];
                               complete (true);
                           });

        // The page's own calls: an empty library, and true for everything else.
        for (const auto* name : { "sor_getState", "sor_open", "sor_analyze", "sor_select", "sor_remove", "sor_play",
                                  "sor_seek", "sor_volume", "sor_gain", "sor_reveal", "sor_openUrl" })
            options = options.withNativeFunction (name, [name] (const juce::Array<juce::var>&, auto complete)
            {
                complete (juce::String (name) == "sor_getState"
                              ? juce::JSON::parse (R"({"tracks":[],"currentId":"","canReveal":true,"audio":true})")
                              : juce::var (true));
            });

        view = std::make_unique<webhost::WebBrowserComponent> (options);
        addAndMakeVisible (*view);
        setSize (1448, 968);
        addToDesktop (juce::ComponentPeer::windowIsTemporary);
        setVisible (true);
        view->goToURL (webhost::WebBrowserComponent::getResourceProviderRoot());
    }

    void resized() override { view->setBounds (getLocalBounds()); }

    juce::var results;

private:
    std::unique_ptr<webhost::WebBrowserComponent> view;
};

TEST (SorlinTextFit, TheLongestTextOfEveryCardFitsInTheRealEngine)
{
    // The page must be drawn on a display without a GPU; see scripts/show-report.sh.
    ::setenv ("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    const auto dataHome = juce::File::createTempFile ("sorlin-fit-data");
    ASSERT_TRUE (dataHome.createDirectory());
    ::setenv ("XDG_DATA_HOME", dataHome.getFullPathName().toRawUTF8(), 1);

    // reports.js is a node module: give it a module object and take makeReport from it.
    const auto script = "var module = { exports: {} };\n" + readScript (BREVANT_REPORTS_JS)
                      + "\nvar makeReport = module.exports.makeReport;\n" + readScript (BREVANT_TEXT_FIT_JS);

    PageWindow window (script);
    ASSERT_TRUE (bmtest::pumpMessagesUntil ([&] { return ! window.results.isVoid(); }))
        << "the page never reported its measurements";

    // For a person to look at: the last case on screen.
    const juce::File shots (BREVANT_SCREENSHOT_DIR);
    shots.createDirectory();
    juce::ChildProcess import;
    if (import.start (juce::StringArray { "import", "-window", "root", "-trim", "+repage",
                                          shots.getChildFile ("sorlin-webkit-longest-texts.png").getFullPathName() }))
        bmtest::pumpMessagesUntil ([&] { return ! import.isRunning(); });

    const auto* cases = window.results.getArray();
    ASSERT_NE (cases, nullptr);
    ASSERT_EQ (cases->size(), 4);

    for (const auto& c : *cases)
    {
        SCOPED_TRACE (c["what"].toString());
        ASSERT_EQ (c["cards"].size(), 6);

        for (const auto& card : *c["cards"].getArray())
        {
            SCOPED_TRACE (card["card"].toString() + ": \"" + card["title"].toString() + "\" / \"" + card["detail"].toString() + "\"");
            EXPECT_NE (card["title"].toString(), juce::String::fromUTF8 ("\xe2\x80\x94")) << "no verdict on screen";
            EXPECT_TRUE (card["font"].toString().contains ("Liberation Sans")) << card["font"].toString();
            EXPECT_LE ((int) card["titleWidth"], (int) card["titleRoom"]) << "the verdict title overflows its line";
            EXPECT_LE ((int) card["detailHeight"], (int) card["detailRoom"]) << "the detail is cut after two lines";
        }
    }

    // The clip count itself is on screen, whole.
    const auto tight = (*cases)[2]["cards"][1]["detail"].toString();
    EXPECT_EQ (tight, juce::String::fromUTF8 ("Tight, may clip after encoding \xc2\xb7 clipping in 536870911 spots"));

    dataHome.deleteRecursively();
}
} // namespace

int main (int argc, char** argv)
{
    // What START_JUCE_APPLICATION gives an application: Xlib threading and a lenient X error
    // handler (JUCE asks for atoms that exist only under a window manager).
    XInitThreads();
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
