#pragma once

#include "BrevantCaldenProcessor.h"
#include "WebBrowserComponent.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace bcp
{

/**
    The loudness meter's editor: the Calden page in a web view, served from memory, and the bridge
    between page and processor. The page calls bc_getState (the state object), bc_set (key, value:
    one setting; always answers true and sends no state back), bc_reset (a new measurement at the
    next audio block; true) and bc_openUrl (url: opened in the user's browser when it is an address
    of the maker's site; true then, else false). Every 33 ms the editor builds a display frame from
    the engine with the real time since the previous tick and sends it as "bc_frame", the loudness
    history about twice a second (every 15th tick, and every tick while it has fewer than 2
    values); "bc_state" follows when the processor's active flag changed, or when the host restored
    the state (undo, preset, revert) since the page last heard. Events are dropped while the view is
    hidden; a restore waits until it is shown.

    The editor opens at 1448 x 968; the host may resize it within 1160 x 776 and 2896 x 1936 at
    that aspect ratio.

    Message thread only. Refers to its processor, which outlives it.
*/
class BrevantCaldenEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    /** What tests replace: the page host's backend (the recording one has no browser), and the
        millisecond clock whose differences give each tick's time step. */
    struct Environment
    {
        webhost::WebBrowserComponent::Backend backend = webhost::WebBrowserComponent::Backend::defaultBackend;
        std::function<double()> clockMs;   ///< empty: juce::Time::getMillisecondCounterHiRes
    };

    explicit BrevantCaldenEditor (BrevantCaldenProcessor& processor);
    BrevantCaldenEditor (BrevantCaldenProcessor& processor, Environment environment);
    ~BrevantCaldenEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The page's resource for a request path (CaldenResources.h). */
    std::optional<webhost::WebBrowserComponent::Resource> getResource (const juce::String& path);

    /** The page host, for tests and tools that drive the page's bridge. */
    webhost::WebBrowserComponent& getWebView() noexcept { return *webView; }

    /** One display tick, as the timer runs it every 33 ms; public so that tests can tick with a
        fake clock instead of waiting. */
    void timerCallback() override;

    /** Points the history read-out condenses the loudness history to. */
    static constexpr int historyPoints = 600;
    /** Ticks between history read-outs once the history has two values. */
    static constexpr int historyEveryTicks = 15;
    /** The display tick, about 30 Hz. */
    static constexpr int tickMs = 33;

private:
    using Completion = webhost::WebBrowserComponent::NativeFunctionCompletion;
    using Arguments = juce::Array<juce::var>;

    void getState (const Arguments&, Completion);
    void set (const Arguments&, Completion);
    void reset (const Arguments&, Completion);
    void openUrl (const Arguments&, Completion);
    juce::var stateVar() const;

    BrevantCaldenProcessor& processor;
    std::function<double()> clockMs;
    std::unique_ptr<webhost::WebBrowserComponent> webView;
    bm::MeasurementFrame frame;
    double lastTickMs = 0.0;
    int tickCount = 0;
    bool lastPlaying = false;
    std::uint32_t shownStateRestores = 0;   // the processor's restore count the page has been told
    std::vector<float> history;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrevantCaldenEditor)
};

} // namespace bcp
