#pragma once

#include "tandrel/BrevantTandrelProcessor.h"

#include "AudioFileDialog.h"
#include "WebBrowserComponent.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace btp
{

/**
    The editor of Brevant Tandrel: the Tandrel page in a web view, served from memory, with the nine
    native functions it calls and, every 33 ms, the newest analyser frames of A and B ("bt_frames")
    followed by the whole state ("bt_state").

        bt_getState ()                       the state object
        bt_setParam (id, value)              one host gesture: the value snapped to the parameter's
                                             range; true
        bt_setUi (key, value)                a page setting kept in the saved state; true
        bt_loadReference (path)              an existing file's path loads it, anything else opens the
                                             "Load reference track" dialog; the load result, later
        bt_assignReference (path)            "" clears B, a cached path is current at once, another
                                             absolute path loads; true
        bt_seek (seconds)                    moves B's position; true
        bt_transport (play)                  asks the host to start or stop; whether it may follow
        bt_openUrl (address)                 opens the maker's site in the browser; whether opened
        bt_resetLoudness ()                  restarts the loudness of the mix; true

    Paths from the page are used only when absolute (isUsableReferencePath). A load or a dialog that
    ends after the editor closed, or after a newer dialog was asked for, is not answered; the load
    still makes its reference current in the processor.

    Message thread only; it reaches the audio thread only through the engine's atomics.
*/
class BrevantTandrelEditor final : public juce::AudioProcessorEditor,
                                   private juce::Timer
{
public:
    /** What the reference dialog asks for: its title, start folder (may be empty) and patterns. */
    struct DialogRequest
    {
        juce::String title;
        juce::File startFolder;
        juce::String patterns;
    };

    /** Opens the reference dialog and calls back once on the message thread with the chosen file
        (none when cancelled). Tests inject one that answers as they like. */
    using DialogLauncher = std::function<void (const DialogRequest&, webhost::AudioFileDialog::Callback)>;

    /** How the editor is put together: the plug-in uses the defaults. */
    struct Environment
    {
        /** The page host's backend: the platform's browser, or the recording one for tests. */
        webhost::WebBrowserComponent::Backend backend = webhost::WebBrowserComponent::Backend::defaultBackend;
        /** Empty: the desktop's file dialog (zenity, else JUCE's own browser). */
        DialogLauncher launchDialog;
    };

    explicit BrevantTandrelEditor (BrevantTandrelProcessor& processor);
    BrevantTandrelEditor (BrevantTandrelProcessor& processor, Environment environment);
    ~BrevantTandrelEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** One timer tick: both frames, then the state, to the page. The timer calls it every 33 ms;
        tests call it themselves. */
    void tick();

    /** The state object; moves the playing edge (its "ended" is true once after each stop). */
    juce::var buildStateVar();

    /** The page's files (the provider of native/tandrel/PageResources.h). */
    std::optional<webhost::WebBrowserComponent::Resource> getResource (const juce::String& path);

    webhost::WebBrowserComponent* getWebView() const noexcept { return webView.get(); }

    /** The names of the native functions, in the order they are registered (from nativeFunctions()). */
    static const juce::StringArray& nativeFunctionNames();

    static constexpr int tickMs = 33;
    static constexpr const char* dialogTitle = "Load reference track";
    static constexpr const char* dialogPatterns = "*.wav;*.aif;*.aiff;*.mp3;*.flac;*.m4a;*.ogg;*.caf";

private:
    using Args = juce::Array<juce::var>;
    using Completion = webhost::WebBrowserComponent::NativeFunctionCompletion;

    void timerCallback() override { tick(); }

    void onGetState (const Args&, Completion);
    void onSetParam (const Args&, Completion);
    void onSetUi (const Args&, Completion);
    void onLoadReference (const Args&, Completion);
    void onAssignReference (const Args&, Completion);
    void onSeek (const Args&, Completion);
    void onTransport (const Args&, Completion);
    void onOpenUrl (const Args&, Completion);
    void onResetLoudness (const Args&, Completion);

    /** One native function: its name on the bridge and the member that answers it. */
    struct NativeFunctionEntry
    {
        const char* name;
        void (BrevantTandrelEditor::*handler) (const Args&, Completion);
    };

    /** Every native function, in the order the web view registers them. */
    static const std::vector<NativeFunctionEntry>& nativeFunctions();

    /** Opens a new dialog (abandoning an open one) whose choice is loaded and answered to `completion`. */
    void openReferenceDialog (Completion completion);

    /** Loads `file` through the processor and answers `completion` with the result, unless this
        editor is gone by then. */
    void loadAndAnswer (const juce::File& file, Completion completion);

    BrevantTandrelProcessor& processor;
    const DialogLauncher launchDialog;
    std::unique_ptr<webhost::WebBrowserComponent> webView;
    std::unique_ptr<webhost::AudioFileDialog> fileChooser;
    bt::AnalyserFrame frameA, frameB;
    bool lastPlaying = false;
    int dialogGeneration = 0;   // the dialog whose answer still counts

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrevantTandrelEditor)
};

} // namespace btp
