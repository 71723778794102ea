/*
 * Drives one plug-in in a child test host for end-to-end tests. The constructor gives the host
 * private XDG folders, loads the bundle and keeps the instance id, which command() puts in front
 * of each request. open() stores the editor's screen bounds and X window: readPage() looks for the
 * one embedded page under that window and reads it from the accessibility bus, and screenshot()
 * crops the screen to those bounds. close() clears both. waitForPage() polls readPage(), and
 * describe() prints a tree for failure messages.
 */
#include "HostedEditor.h"

#include "EmbeddedPages.h"

namespace pageprobe
{

namespace
{
    // The three folders are created before the host starts; the caller's entries are appended
    // after these defaults.
    juce::StringArray hostEnvironment (const bmtest::TempFolder& folder, const juce::StringArray& more)
    {
        for (const auto* name : { "data", "config", "cache" })
            folder.child (name).createDirectory();

        juce::StringArray e { "XDG_DATA_HOME=" + folder.child ("data").getFullPathName(),
                              "XDG_CONFIG_HOME=" + folder.child ("config").getFullPathName(),
                              "XDG_CACHE_HOME=" + folder.child ("cache").getFullPathName(),
                              "NO_AT_BRIDGE=0",
                              "WEBKIT_DISABLE_DMABUF_RENDERER=1" };
        e.addArray (more);
        return e;
    }
}

HostedEditor::HostedEditor (const juce::String& bundle, const juce::StringArray& environment,
                            const juce::String& loadOptions)
    : host (hostEnvironment (folder, environment))
{
    loadAnswer = host.send ("load \"" + bundle + "\"" + (loadOptions.isEmpty() ? juce::String() : " " + loadOptions));

    // On a failed load instance stays 0, which ok() and the destructor test.
    if ((bool) loadAnswer["ok"])
        instance = (int) loadAnswer["id"];
}

HostedEditor::~HostedEditor()
{
    // Only a loaded instance is unloaded, with a 20 second ceiling on the host's answer.
    if (instance > 0)
        host.send ("unload " + juce::String (instance), 20000);
}

juce::var HostedEditor::command (const juce::String& name, const juce::String& rest)
{
    // With instance 3, command ("click", "10 20") sends "click 3 10 20"; an empty rest adds no
    // trailing space.
    return host.send (name + " " + juce::String (instance) + (rest.isEmpty() ? juce::String() : " " + rest));
}

bool HostedEditor::open()
{
    const auto answer = command ("open");

    if (! (bool) answer["ok"])
        return false;

    bounds = { (int) answer["x"], (int) answer["y"], (int) answer["width"], (int) answer["height"] };
    // The window id is read through a 64-bit integer so a large X id is not cut to an int.
    window = (unsigned long) (juce::int64) answer["window"];
    return window != 0 && bounds.width > 0 && bounds.height > 0;
}

bool HostedEditor::close()
{
    // Cleared before the host answers, so a failed close still stops readPage and screenshot from
    // using the old window.
    window = 0;
    bounds = {};
    return (bool) command ("close")["ok"];
}

std::optional<PageNode> HostedEditor::readPage() const
{
    if (window == 0)
        return std::nullopt;

    const auto pages = findEmbeddedPagesIn (window);

    // None means not yet embedded, and several would be ambiguous; both read as no page.
    if (pages.size() != 1)
        return std::nullopt;

    return accessibility.readTree (pages.front());
}

std::optional<PageNode> HostedEditor::waitForPage (const std::function<bool (const PageNode&)>& done, int timeoutMs,
                                                   bool* succeeded)
{
    std::optional<PageNode> last;
    *succeeded = plugtest::waitUntil ([&]
    {
        // last keeps the latest good reading, so a failed read between two good ones does not lose
        // it.
        if (auto page = readPage())
            last = std::move (page);
        else
            return false;

        if (done (*last))
            return true;

        // A reading takes a while of its own; a short rest between readings is enough.
        juce::Thread::sleep (100);
        return false;
    }, timeoutMs);
    return last;
}

bool HostedEditor::click (int x, int y)
{
    return (bool) command ("click", juce::String (x) + " " + juce::String (y))["ok"];
}

bool HostedEditor::clickOn (const PageNode& element)
{
    const auto extents = accessibility.extentsInWindow (element.ref);

    if (! extents.has_value() || extents->width <= 0 || extents->height <= 0)
        return false;

    // The centre: extents x=100, width=40 give x=120.
    return click (extents->x + extents->width / 2, extents->y + extents->height / 2);
}

bool HostedEditor::press (const juce::String& key)
{
    return (bool) host.send ("key " + key)["ok"];
}

bool HostedEditor::screenshot (const juce::String& name) const
{
    // No bounds until open() has succeeded.
    if (bounds.width <= 0 || bounds.height <= 0)
        return false;

    const auto folder = screenshotFolder();
    folder.createDirectory();
    // WxH+X+Y, for example "800x600+10+20", crops the root window; +repage drops the crop's offset
    // from the saved image.
    const auto geometry = juce::String (bounds.width) + "x" + juce::String (bounds.height)
                        + "+" + juce::String (bounds.x) + "+" + juce::String (bounds.y);
    juce::ChildProcess import;

    const juce::StringArray arguments { "import", "-window", "root", "-crop", geometry.toRawUTF8(), "+repage",
                                        folder.getChildFile (name).getFullPathName().toRawUTF8() };
    return import.start (arguments)
        && import.waitForProcessToFinish (20000)
        && import.getExitCode() == 0;
}

namespace
{
    void describeNode (const PageNode& node, int depth, std::string& out)
    {
        // A node with no id, name or text prints no line, but its children are still indented one
        // deeper.
        if (! node.id.empty() || ! node.name.empty() || ! node.text.empty())
        {
            out += std::string ((size_t) depth, ' ') + (node.tag.empty() ? "*" : node.tag);

            if (! node.id.empty())
                out += "#" + node.id;
            if (! node.name.empty())
                out += " [" + node.name + "]";
            if (node.selected)
                out += " (selected)";
            if (! node.text.empty())
                out += ": " + node.text;

            out += "\n";
        }

        for (const auto& child : node.children)
            describeNode (child, depth + 1, out);
    }
}

std::string describe (const std::optional<PageNode>& page)
{
    if (! page.has_value())
        return "(no page on the accessibility bus)";

    std::string out;
    describeNode (*page, 0, out);
    return out;
}

juce::File screenshotFolder()
{
    // The folder comes from a macro set by the build.
    return juce::File (BREVANT_SCREENSHOT_DIR);
}

} // namespace pageprobe
