// The Calden page in the real page host (the WebKitGTK helper on a virtual display), served by the
// plug-in's provider, fed 30 frames a second by a stand-in for the editor's bridge: it loads, runs
// without script errors, shows the served characters and the frames' figures, and leaves a
// screenshot of the window for a person to look at.

#include "CaldenResources.h"
#include "WebHostHelpers.h"
#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>

namespace
{
using webhost::WebBrowserComponent;
using Completion = WebBrowserComponent::NativeFunctionCompletion;
using Args = const juce::Array<juce::var>&;

// Page side of the test: script errors and console errors come back as calls, and an event asks
// the page for what it shows.
const char* probeScript = R"js(
(function () {
  var backend = window.__JUCE__.backend;
  function send(name, params) { backend.emitEvent('__juce__invoke', { name: name, params: params, resultId: -1 }); }
  window.addEventListener('error', function (e) { send('test_error', [String(e.message)]); });
  var error = console.error;
  console.error = function () { send('test_error', [Array.prototype.join.call(arguments, ' ')]); error.apply(console, arguments); };
  backend.addEventListener('test_probe', function () {
    var text = function (sel) { return document.querySelector(sel).textContent; };
    send('test_report', [{ I: text('#vI'), M: text('#vM'), target: text('[data-target="streaming"] .tv'),
      width: text('#wVal'), corr: text('#cVal'), lra: text('#lraVal'), scale: document.getElementById('stage').dataset.scale,
      sized: window.innerWidth === 1448 && window.innerHeight === 968,
      knob: (function () { var r = document.getElementById('cKnob').getBoundingClientRect();
        return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) }; })() }]);
  });
})();
)js";

/** The colour at (x, y) of the display as 0xRRGGBB, read the way a screenshot reads it. */
juce::uint32 screenPixel (int x, int y)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return 0;
    juce::uint32 rgb = 0;
    if (auto* image = XGetImage (display, DefaultRootWindow (display), x, y, 1, 1, AllPlanes, ZPixmap))
    {
        const auto pixel = XGetPixel (image, 0, 0);
        auto channel = [pixel] (unsigned long mask) {
            int shift = 0;
            for (; mask != 0 && (mask & 1) == 0; mask >>= 1)
                ++shift;
            return (juce::uint32) ((pixel >> shift) & 0xff);
        };
        rgb = channel (image->red_mask) << 16 | channel (image->green_mask) << 8 | channel (image->blue_mask);
        XDestroyImage (image);
    }
    XCloseDisplay (display);
    return rgb;
}

/** The correlation knob's white, not the bar's colours around it. */
bool isKnobWhite (juce::uint32 rgb)
{
    return ((rgb >> 16) & 0xff) > 230 && ((rgb >> 8) & 0xff) > 230 && (rgb & 0xff) > 230;
}

juce::var array (const std::vector<double>& values)
{
    juce::Array<juce::var> list;
    for (auto v : values)
        list.add (v);
    return list;
}

/** A frame like a song playing at about -14 LUFS: pink-ish spectrum, a wide cloud, a history. */
juce::var frameAt (int index)
{
    const double t = index / 30.0;
    auto level = [t] (double f) {
        const double oct = std::log2 (f / 1000.0);
        return std::round ((-34.0 - 3.2 * oct + 9.0 * std::exp (-std::pow (std::log2 (f / 70.0), 2) / 1.2)
                            + 2.5 * std::sin (t * 2.1 + oct * 1.7)) * 10.0) / 10.0;
    };
    std::vector<double> spec, avg, bands, gonio, hist;
    for (int i = 0; i < 320; ++i)
    {
        const double f = 20.0 * std::pow (1000.0, i / 319.0);
        spec.push_back (level (f));
        avg.push_back (level (f) - 1.0);
    }
    for (int b = 0; b < 31; ++b)
        bands.push_back (level (1000.0 * std::pow (2.0, (b - 17) / 3.0)) + 6.0);

    juce::Random random (index + 1);
    for (int i = 0; i < 384; ++i)
    {
        const double common = random.nextDouble() * 2.0 - 1.0;
        const double l = common + 0.4 * (random.nextDouble() - 0.5), r = common + 0.4 * (random.nextDouble() - 0.5);
        gonio.push_back (std::round ((r - l) * 0.5 / 1.2 * 1000.0) / 1000.0);
        gonio.push_back (std::round ((r + l) * 0.5 / 1.2 * 1000.0) / 1000.0);
    }

    auto* frame = new juce::DynamicObject();
    frame->setProperty ("spec", array (spec));
    frame->setProperty ("avg", array (avg));
    frame->setProperty ("bands", array (bands));
    frame->setProperty ("M", -12.6 + 2.0 * std::sin (t));
    frame->setProperty ("S", -13.5);
    frame->setProperty ("I", -14.31);
    frame->setProperty ("lra", 6.4);
    frame->setProperty ("maxM", -9.87);
    frame->setProperty ("maxS", -11.62);
    frame->setProperty ("tpL", -1.62);
    frame->setProperty ("tpR", -1.94);
    frame->setProperty ("tpMax", -1.41);
    frame->setProperty ("peakL", -1.9);
    frame->setProperty ("peakR", -2.2);
    frame->setProperty ("rmsL", -17.3);
    frame->setProperty ("rmsR", -17.6);
    frame->setProperty ("corr", 0.64);
    frame->setProperty ("width", 0.34);
    frame->setProperty ("balance", 0.12);
    frame->setProperty ("gonio", array (gonio));
    frame->setProperty ("silent", false);
    frame->setProperty ("stereo", true);
    frame->setProperty ("measured", 42.0 + t);
    frame->setProperty ("playing", true);

    if (index % 15 == 0)
    {
        for (int i = 0; i < 600; ++i)
            hist.push_back (std::round ((-14.6 + (std::sin (i * 0.0314) > 0.3 ? 1.8 : -0.6) + 0.6 * std::sin (i * 0.09)) * 10.0) / 10.0);
        frame->setProperty ("hist", array (hist));
        frame->setProperty ("histSpan", 180.0 + t);
    }
    return juce::var (frame);
}

juce::var stateObject()
{
    auto* ui = new juce::DynamicObject();
    ui->setProperty ("target", "streaming");
    ui->setProperty ("view", "spectrum");
    ui->setProperty ("hold", true);
    ui->setProperty ("average", true);
    ui->setProperty ("range", "full");
    ui->setProperty ("resolution", "oct3");
    ui->setProperty ("slope", 0.0);
    ui->setProperty ("autoReset", true);

    auto* state = new juce::DynamicObject();
    state->setProperty ("ui", juce::var (ui));
    state->setProperty ("playing", true);
    state->setProperty ("version", "1.0.0");
    return juce::var (state);
}

/** A window like the editor's: the page at the editor's opening size, the four bridge functions. */
class CaldenWindow : public juce::Component
{
public:
    CaldenWindow()
    {
        const auto options = WebBrowserComponent::Options()
            .withNativeIntegrationEnabled()
            .withKeepPageLoadedWhenBrowserIsHidden()
            .withResourceProvider ([] (const juce::String& path) { return bcp::getPageResource (path); })
            .withUserScript (probeScript)
            .withNativeFunction ("bc_getState", [this] (Args, Completion done) { ++stateCalls; done (stateObject()); })
            .withNativeFunction ("bc_set", [] (Args, Completion done) { done (true); })
            .withNativeFunction ("bc_reset", [] (Args, Completion done) { done (true); })
            .withNativeFunction ("bc_openUrl", [] (Args, Completion done) { done (false); })
            .withNativeFunction ("test_error", [this] (Args args, Completion done) { errors.add (args[0].toString()); done (true); })
            .withNativeFunction ("test_report", [this] (Args args, Completion done) { shown = args[0]; done (true); });

        view = std::make_unique<WebBrowserComponent> (webhost::makeWebViewOptions (options, "Calden", webhost::pageBackgroundColour()));
        addAndMakeVisible (*view);
        setBounds (0, 0, 1448, 968);
        addToDesktop (0);
        setVisible (true);
        view->goToURL (WebBrowserComponent::getResourceProviderRoot());
    }

    void resized() override { view->setBounds (getLocalBounds()); }
    void paint (juce::Graphics& g) override { webhost::paintHostBackground (g); }

    std::unique_ptr<WebBrowserComponent> view;
    int stateCalls = 0;
    juce::StringArray errors;
    juce::var shown;
};

TEST (CaldenPageInWebKit, ServedPageRunsShowsFramesAndIsPhotographed)
{
    const auto dataHome = juce::File::createTempFile ("brevant-calden-display");
    ASSERT_TRUE (dataHome.createDirectory());
    setenv ("XDG_DATA_HOME", dataHome.getFullPathName().toRawUTF8(), 1);
    // No GPU on a virtual display: WebKit's DMA-BUF renderer leaves the window at its first paint
    // there; the plain software path shows what the script draws.
    setenv ("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);

    {
        CaldenWindow window;
        ASSERT_TRUE (bmtest::pumpMessagesUntil ([&] { return window.stateCalls > 0; })) << "the page never asked for its state";

        // Three seconds of frames at 30 Hz in real time; then, once a second, a frame with a history
        // and a question for what the page shows, until it shows them. Events are dropped until the
        // embedded view is on screen, and a loaded machine may take a while to get there.
        const auto start = juce::Time::getMillisecondCounterHiRes();
        for (int i = 0; i < 90; ++i)
        {
            window.view->emitEventIfBrowserIsVisible ("bc_frame", frameAt (i));
            bmtest::pumpMessagesUntil ([&] { return juce::Time::getMillisecondCounterHiRes() >= start + (i + 1) * 1000.0 / 30.0; }, 1000);
        }

        // The correlation is smoothed over a quarter second per drawing: it settles once the page
        // has drawn a dozen or so frames. The embedded view may get the window's size only a while
        // after it started, on a loaded machine.
        auto showsFrames = [&] { return window.shown.isObject() && window.shown["lra"].toString() == "6.4"
                                        && window.shown["corr"].toString() == "+0.64" && (bool) window.shown["sized"]; };
        for (int asked = 0; ! showsFrames(); ++asked)
        {
            ASSERT_LT (asked, 90) << "the page showed no frame at the window's size within a minute and a half; script errors: "
                                  << window.errors.joinIntoString (" | ");
            window.view->emitEventIfBrowserIsVisible ("bc_frame", frameAt (90 + 15 * asked));
            window.view->emitEventIfBrowserIsVisible ("test_probe", {});
            bmtest::pumpMessagesUntil (showsFrames, 1000);
        }

        EXPECT_EQ (window.shown["I"].toString(), juce::String::fromUTF8 ("\xe2\x88\x92" "14.3"));
        EXPECT_EQ (window.shown["target"].toString(), juce::String::fromUTF8 ("\xe2\x88\x92" "14 LUFS"));
        EXPECT_EQ (window.shown["width"].toString(), "0.34");
        EXPECT_EQ (window.shown["lra"].toString(), "6.4");
        EXPECT_EQ (window.shown["scale"].toString(), "1.000");
        EXPECT_TRUE (window.errors.isEmpty()) << window.errors.joinIntoString ("\n");

        // The screen shows what the page now holds, not an earlier paint: the correlation knob
        // stands where the frames put it (hidden before the first frame, elsewhere while settling).
        const int x = window.shown["knob"]["x"], y = window.shown["knob"]["y"];
        EXPECT_TRUE (bmtest::pumpMessagesUntil ([&] { return isKnobWhite (screenPixel (x, y)); }))
            << "the screen shows #" << juce::String::toHexString ((int) screenPixel (x, y)) << " at " << x << ", " << y
            << " where the correlation knob is";

        const juce::File folder (BREVANT_SCREENSHOT_DIR);
        folder.createDirectory();
        juce::ChildProcess import;
        ASSERT_TRUE (import.start (juce::StringArray { "import", "-window", "root", "-trim", "+repage",
                                                       folder.getChildFile ("calden-webkit.png").getFullPathName() }));
        EXPECT_TRUE (bmtest::pumpMessagesUntil ([&] { return ! import.isRunning(); }));
        EXPECT_EQ (import.getExitCode(), 0u);
    }

    dataHome.deleteRecursively();
}

} // namespace

int main (int argc, char** argv)
{
    // What a GUI application would get from JUCE: Xlib threading and a lenient X error handler (a
    // display without a window manager answers some of JUCE's requests with errors).
    XInitThreads();
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
