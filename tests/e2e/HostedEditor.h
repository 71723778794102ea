#pragma once

#include "AccessibilityBus.h"
#include "HostProcess.h"

#include "support/juce/TempFolder.h"

#include <functional>

namespace pageprobe
{

/**
    One plug-in in the VST3 test host (a child process, HostProcess.h), its editor and page seen
    and driven as a user does: the page read through the accessibility bus, found under the host's
    editor window where the browser helper's window is embedded; clicks and keys made by the X
    server; screenshots of the editor as the display shows it.

    Needs a display and a D-Bus session with the accessibility bus (the test runs inside
    dbus-run-session on a virtual display of its own). The host gets its own XDG folders, the
    accessibility bridge switched on and WebKit's DMA-BUF renderer off (no GPU on a virtual display).
    The test's thread only.
*/
class HostedEditor
{
public:
    /** Starts the host and loads the bundle's plug-in, with the host's load options when given
        ("rate=44100 channels=1"; ok() tells whether that worked). */
    explicit HostedEditor (const juce::String& bundle, const juce::StringArray& environment = {},
                           const juce::String& loadOptions = {});
    ~HostedEditor();

    bool ok() const noexcept { return instance > 0; }
    /** What the host said when it loaded the plug-in, or why it could not. */
    const juce::var& loaded() const noexcept { return loadAnswer; }

    /** "<command> <instance> <rest>" to the host: its answer. */
    juce::var command (const juce::String& name, const juce::String& rest = {});
    /** A command about no instance ("key Escape", "helpers"). */
    juce::var send (const juce::String& line) { return host.send (line); }

    /** Opens the editor and remembers where it is; false when the host could not. */
    bool open();
    bool close();

    /** The page in the open editor's window as the accessibility bus shows it; no value while
        there is none (not yet embedded, not yet loaded) or more than one. */
    std::optional<PageNode> readPage() const;

    /** Reads the page until done() holds for it (ceiling timeoutMs, for a hang); the last reading
        either way (no value when there never was a page). */
    std::optional<PageNode> waitForPage (const std::function<bool (const PageNode&)>& done, int timeoutMs,
                                         bool* succeeded);

    /** A left click at (x, y) of the editor. */
    bool click (int x, int y);
    /** A left click in the middle of where the bus says the element is drawn. */
    bool clickOn (const PageNode& element);
    /** A key pressed and released, to wherever the keyboard focus is. */
    bool press (const juce::String& key);

    /** Saves the editor's area of the screen as <screenshot folder>/<name> for a person to look at. */
    bool screenshot (const juce::String& name) const;

    const AccessibilityBus& bus() const noexcept { return accessibility; }

private:
    bmtest::TempFolder folder;
    plugtest::HostProcess host;
    AccessibilityBus accessibility;
    juce::var loadAnswer;
    int instance = 0;
    Extents bounds;   // the editor on the screen
    unsigned long window = 0;
};

/** The tree, one node a line (tag, id, name, text), for failure messages. */
std::string describe (const std::optional<PageNode>& page);

/** The screenshot folder of the build (build/<preset>/screenshots). */
juce::File screenshotFolder();

} // namespace pageprobe
