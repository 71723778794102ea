#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <utility>
#include <vector>

namespace webhost
{

/**
    A trace of what one view's page does, for tests that drive a real host and cannot see inside the
    plug-in: when the environment variable BREVANT_WEBVIEW_TRACE names a file, each view appends one
    JSON line per event to it:

        {"t": <ms on the monotonic clock>, "view": <n>, "what": "opened" | "closed"}
        {"t": ..., "view": <n>, "what": "served" | "missing", "path": <requested path>}
        {"t": ..., "view": <n>, "what": "call", "name": <native function the page called>}
        {"t": ..., "view": <n>, "what": "sent", "name": <event sent to the page>}
        {"t": ..., "view": <n>, "what": "close", "steps": {<step>: <ms>, ...}}

    The "close" line says what each step of the view's close took on the closing thread (the host's
    GUI thread in a plug-in), in milliseconds; "t" is its end. It comes just before "closed".

    Views are numbered from 1 in each loaded module. Nothing is traced when the variable is not set.
    Message thread.
*/
class PageTrace
{
public:
    /** A trace for a new view, or nullptr when tracing is off. */
    static std::unique_ptr<PageTrace> start();
    ~PageTrace();

    void served (const juce::String& path, bool found);
    void called (const juce::String& name);
    void sent (const juce::String& name);
    void closeSteps (const std::vector<std::pair<const char*, double>>& steps);

    /** With BREVANT_WEBVIEW_TEST_SCRIPT naming a readable file, its text: a script tests add to every
        page as a user script (to make the page call its functions as a user's clicks would).
        Otherwise empty. */
    static juce::String testUserScript();

private:
    PageTrace (int fd, int view);
    void write (const juce::String& what, const juce::String& key = {}, const juce::var& value = {});

    const int fd;
    const int view;
};

} // namespace webhost
