#include "HelperBrowser.h"

#include "FrameCodec.h"
#include "HelperConnection.h"
#include "HelperProcess.h"
#include "StrictJson.h"
#include "X11ErrorTrap.h"
#include "XEmbedRetirement.h"

#include <cstdio>
#include <cstring>

namespace webhost
{

namespace
{
    juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        auto o = std::make_unique<juce::DynamicObject>();

        for (const auto& [name, value] : properties)
            o->setProperty (name, value);

        return juce::var (o.release());
    }

    juce::var toVarArray (const juce::StringArray& strings)
    {
        juce::Array<juce::var> out;

        for (const auto& s : strings)
            out.add (s);

        return out;
    }

    std::optional<FileDragMessage::Kind> dragKind (const juce::String& name)
    {
        using Kind = FileDragMessage::Kind;

        if (name == "enter") return Kind::enter;
        if (name == "move")  return Kind::move;
        if (name == "exit")  return Kind::exit;
        if (name == "drop")  return Kind::drop;
        return std::nullopt;
    }

    juce::String makeInitMessage (const WebBrowserComponent::Options& options, const juce::StringArray& nativeFunctionNames)
    {
        const auto& profile = options.getWinWebView2BackendOptions();
        const auto dataFolder = options.getPersistentStorageDisabled() ? juce::File() : profile.getUserDataFolder();

        return toStrictJson (makeObject ({
            { "type", "init" },
            { "root", WebBrowserComponent::getResourceProviderRoot() },
            { "dataFolder", dataFolder == juce::File() ? juce::String() : dataFolder.getFullPathName() },
            { "background", static_cast<double> (profile.getBackgroundColour().getARGB()) },
            { "nativeFunctions", toVarArray (nativeFunctionNames) },
            { "userScripts", toVarArray (options.getUserScripts()) },
            { "inlineScripts", options.getInlineScriptAllowed() },
        }));
    }

    /** Times the steps of a close on the closing thread. */
    struct CloseClock
    {
        void step (const char* name)
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            steps.emplace_back (name, now - last);
            last = now;
        }

        HelperBrowser::CloseSteps steps;
        double last = juce::Time::getMillisecondCounterHiRes();
    };
}

//==============================================================================
class HelperBrowser::Impl : private juce::Timer
{
public:
    Impl (HelperBrowser& ownerIn, const WebBrowserComponent::Options& options,
          const juce::StringArray& nativeFunctionNames, Callbacks callbacksIn)
        : background (options.getWinWebView2BackendOptions().getBackgroundColour()),
          owner (ownerIn),
          callbacks (std::move (callbacksIn)),
          keepPageLoaded (options.getKeepPageLoadedWhenBrowserIsHidden()),
          storageFolder (storageFolderOf (options)),
          initMessage (makeInitMessage (options, nativeFunctionNames))
    {
        startHelper();
    }

    ~Impl() override
    {
        *alive = false;
        stopTimer();
        CloseClock clock;

        if (connection != nullptr)
            connection->send (toStrictJson (makeObject ({ { "type", "quit" } })));

        clock.step ("quit");

        // The helper's window goes first, while the helper still runs, then the channel; the
        // process ends off this thread.
        removeEmbedded();
        clock.step ("embedding");
        connection.reset();
        clock.step ("channel");
        letHelperGo();
        clock.step ("helper");

        if (callbacks.closed)
            callbacks.closed (clock.steps);
    }

    void goToURL (const juce::String& url)
    {
        lastURL = url;

        if (pageShown || keepPageLoaded)
            send ({ { "type", "navigate" }, { "url", url } });
    }

    void sendEvent (const juce::String& name, const juce::String& json)
    {
        send ({ { "type", "emit" }, { "name", name }, { "json", json } });
    }

    void setPageShown (bool shown)
    {
        if (shown == pageShown)
            return;

        pageShown = shown;

        if (keepPageLoaded || lastURL.isEmpty())
            return;

        if (shown)
            send ({ { "type", "navigate" }, { "url", lastURL } });
        else
            send ({ { "type", "unload" } });
    }

    void layout()
    {
        if (embedded != nullptr)
            embedded->setBounds (owner.getLocalBounds());
    }

    bool isRunning() const { return connection != nullptr && connection->isOpen(); }
    int getProcessId() const { return process != nullptr && isRunning() ? static_cast<int> (process->getProcessId()) : 0; }
    unsigned long getWindowId() const { return plugWindow; }

    const juce::Colour background;
    std::function<void (const juce::String&)> onNavigationRefused;
    juce::String failure;

private:
    static juce::File storageFolderOf (const WebBrowserComponent::Options& options)
    {
        return options.getPersistentStorageDisabled() ? juce::File() : options.getWinWebView2BackendOptions().getUserDataFolder();
    }

    void startHelper()
    {
        const auto executable = HelperProcess::findExecutable();

        if (executable == juce::File())
            return fail (juce::String ("its browser helper \"") + HelperProcess::executableName + "\" is missing from the folder "
                         + HelperProcess::getExpectedFolder().getFullPathName());

        // A helper of this storage that is still closing may not have written it yet: this one
        // starts when it has ended, so the page reads what the previous one kept.
        if (storageFolder != juce::File() && HelperProcess::isStorageInUse (storageFolder))
            return startTimer (storageWaitPollMs);

        int error = 0;
        process = HelperProcess::start (executable, error);

        if (process == nullptr)
            return fail ("its browser helper " + executable.getFullPathName() + " could not be started ("
                         + juce::String::fromUTF8 (std::strerror (error)) + ")");

        ++helperRuns;
        helperReady = false;
        helperReason.clear();
        connection = std::make_unique<HelperConnection> (process->getSocket(),
                                                         [this] (Frame&& f) { handleFrame (std::move (f)); },
                                                         [this] { helperGone(); });
        connection->send (initMessage);

        if (lastURL.isNotEmpty() && (pageShown || keepPageLoaded))
            send ({ { "type", "navigate" }, { "url", lastURL } });
    }

    void timerCallback() override
    {
        if (HelperProcess::isStorageInUse (storageFolder))
            return;

        stopTimer();
        startHelper();
    }

    /** Hands the helper to the module's reaper: never waits for it here. */
    void letHelperGo()
    {
        if (storageFolder != juce::File())
            HelperProcess::handToReaperToFinish (std::move (process), storageFolder);
        else
            HelperProcess::handToReaper (std::move (process));
    }

    void fail (const juce::String& reason)
    {
        failure = "The page cannot be shown: " + reason + ".";
        std::fprintf (stderr, "%s\n", failure.toRawUTF8());
        std::fflush (stderr);
        owner.repaint();
    }

    void send (std::initializer_list<std::pair<const char*, juce::var>> message, const std::string& body = {})
    {
        if (connection != nullptr)
            connection->send (toStrictJson (makeObject (message)), body);
    }

    void handleFrame (Frame&& frame)
    {
        // The helper relays what the page wrote: checked before JUCE's parser, which has no limits.
        const auto parsed = parseUntrustedJson (juce::String::fromUTF8 (frame.json.data(), static_cast<int> (frame.json.size())),
                                                maxFramePayloadBytes);

        if (! parsed.has_value())
            return;

        const auto& message = *parsed;
        const auto type = message["type"].toString();

        if (type == "ready")
        {
            helperReady = true;
            embed (static_cast<unsigned long> (static_cast<juce::int64> (message["plug"])));
        }
        else if (type == "message" && callbacks.pageMessage)
            callbacks.pageMessage (message["json"].toString());
        else if (type == "resource")
            requestResource (message["id"], message["path"].toString());
        else if (type == "drag")
            relayDrag (message);
        else if (type == "refused" && onNavigationRefused)
            onNavigationRefused (message["uri"].toString());
        else if (type == "error")
            helperReason = message["message"].toString();
    }

    void embed (unsigned long window)
    {
        if (window == 0 || embedded != nullptr)
            return;

        // The helper may have died since it sent its window.
        ScopedX11ErrorTrap trap;
        plugWindow = window;
        embedded = std::make_unique<juce::XEmbedComponent> (window, true, false);
        owner.addAndMakeVisible (*embedded);
        layout();
    }

    void removeEmbedded()
    {
        if (embedded == nullptr)
            return;

        // JUCE unmaps and reparents the helper's window, which is gone when the helper died first.
        // The component itself goes only after the messages JUCE posted for it have run.
        ScopedX11ErrorTrap trap;
        retireXEmbed (std::move (embedded), plugWindow);
        plugWindow = 0;
    }

    void requestResource (const juce::var& id, const juce::String& path)
    {
        if (! callbacks.resourceRequest)
            return answerResource (id, std::nullopt);

        std::weak_ptr<bool> life = alive;
        callbacks.resourceRequest (path, [this, life, id, run = helperRuns] (std::optional<WebBrowserComponent::Resource> resource)
        {
            // A request of a helper that has since been replaced has no one to answer.
            if (! life.expired() && run == helperRuns)
                answerResource (id, std::move (resource));
        });
    }

    void answerResource (const juce::var& id, std::optional<WebBrowserComponent::Resource> resource)
    {
        if (resource.has_value() && resource->data.size() + 4096 < maxFramePayloadBytes)
        {
            std::string body (reinterpret_cast<const char*> (resource->data.data()), resource->data.size());
            send ({ { "type", "resource" }, { "id", id }, { "status", 200 }, { "mimeType", resource->mimeType } }, body);
        }
        else
        {
            send ({ { "type", "resource" }, { "id", id }, { "status", 404 }, { "mimeType", "text/plain" } });
        }
    }

    void relayDrag (const juce::var& message)
    {
        const auto kind = dragKind (message["kind"].toString());

        if (! kind.has_value() || ! callbacks.fileDrag)
            return;

        FileDragMessage drag;
        drag.kind = *kind;

        if (const auto* files = message["files"].getArray())
            for (const auto& f : *files)
                if (f.isString() && f.toString().startsWithChar ('/'))
                    drag.files.add (f.toString());

        // The helper reports device pixels; this component may be scaled.
        const auto scale = juce::jmax (0.01, static_cast<double> (juce::Component::getApproximateScaleFactorForComponent (&owner)));
        drag.position = { juce::roundToInt (static_cast<double> (message["x"]) / scale),
                          juce::roundToInt (static_cast<double> (message["y"]) / scale) };
        callbacks.fileDrag (drag);
    }

    void helperGone()
    {
        removeEmbedded();
        owner.repaint();

        // The connection reports this from its own call stack: end it and the process afterwards.
        std::weak_ptr<bool> life = alive;
        juce::MessageManager::callAsync ([this, life]
        {
            if (! life.expired())
                afterHelperGone();
        });
    }

    void afterHelperGone()
    {
        connection.reset();
        // Dead or about to be: the reaper collects it, so it is never left a zombie, and the next
        // helper on its storage starts once it has ended.
        letHelperGo();

        if (helperReason.isNotEmpty())
            return fail (helperReason);

        // One that never got its page up would most likely fail again.
        if (! helperReady)
            return fail ("its browser helper stopped before the page could start");

        if (restarts >= maxHelperRestarts)
            return fail ("its browser helper stopped " + juce::String (restarts + 1) + " times");

        ++restarts;
        startHelper();
    }

    /** How often a helper waiting for its storage asks whether the previous one has ended. */
    static constexpr int storageWaitPollMs = 20;

    HelperBrowser& owner;
    Callbacks callbacks;
    const bool keepPageLoaded;
    const juce::File storageFolder; ///< empty when the page keeps nothing
    const juce::String initMessage;
    bool pageShown = false, helperReady = false;
    int restarts = 0, helperRuns = 0;
    juce::String lastURL, helperReason;
    unsigned long plugWindow = 0;
    std::unique_ptr<HelperProcess> process;
    std::unique_ptr<HelperConnection> connection;
    std::unique_ptr<juce::XEmbedComponent> embedded;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
};

//==============================================================================
HelperBrowser::HelperBrowser (const WebBrowserComponent::Options& options,
                              const juce::StringArray& nativeFunctionNames,
                              Callbacks callbacks)
{
    impl = std::make_unique<Impl> (*this, options, nativeFunctionNames, std::move (callbacks));
    setOpaque (impl->background.isOpaque());
}

HelperBrowser::~HelperBrowser() = default;

void HelperBrowser::goToURL (const juce::String& url)                       { impl->goToURL (url); }
void HelperBrowser::sendEvent (const juce::String& n, const juce::String& j) { impl->sendEvent (n, j); }
void HelperBrowser::setPageShown (bool shown)                               { impl->setPageShown (shown); }
bool HelperBrowser::isHelperRunning() const                                 { return impl->isRunning(); }
int HelperBrowser::getHelperProcessId() const                               { return impl->getProcessId(); }
unsigned long HelperBrowser::getEmbeddedWindowId() const                    { return impl->getWindowId(); }
juce::String HelperBrowser::getFailureText() const                          { return impl->failure; }

void HelperBrowser::setNavigationRefusedCallback (std::function<void (const juce::String&)> callback)
{
    impl->onNavigationRefused = std::move (callback);
}

void HelperBrowser::paint (juce::Graphics& g)
{
    g.fillAll (impl->background);

    if (impl->failure.isNotEmpty())
    {
        g.setColour (impl->background.contrasting (0.75f));
        g.setFont (juce::Font (17.0f));
        g.drawFittedText (impl->failure, getLocalBounds().reduced (32), juce::Justification::centred, 6, 1.0f);
    }
}

void HelperBrowser::resized()
{
    impl->layout();
}

} // namespace webhost
