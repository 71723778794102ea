/*
 * Records one view's page activity as JSON lines appended to a file named by an environment
 * variable. start opens the file and numbers the view. The constructor writes "opened" and the
 * destructor writes "closed" before it closes the descriptor. Each event method builds its line
 * through write, which adds the monotonic time and the view number.
 */
#include "PageTrace.h"

#include "StrictJson.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace webhost
{

namespace
{
    double monotonicMs() noexcept
    {
        timespec now {};
        ::clock_gettime (CLOCK_MONOTONIC, &now);
        // For example, 12 s and 500000 ns give 12000.5 ms.
        return (double) now.tv_sec * 1000.0 + (double) now.tv_nsec / 1.0e6;
    }

    // Counts traced views in this module; start pre-increments it, so the first view is 1.
    int viewsTraced = 0;
}

std::unique_ptr<PageTrace> PageTrace::start()
{
    const char* path = std::getenv ("BREVANT_WEBVIEW_TRACE");

    // Unset or relative paths turn tracing off.
    if (path == nullptr || *path != '/')
        return nullptr;

    // Appending: several views (and processes) write whole lines to one file.
    const int fd = ::open (path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);

    // When the open fails, tracing is off for this view and the counter does not advance.
    if (fd < 0)
        return nullptr;

    // The constructor is private, so make_unique cannot be used here.
    return std::unique_ptr<PageTrace> (new PageTrace (fd, ++viewsTraced));
}

PageTrace::PageTrace (int fdIn, int viewIn) : fd (fdIn), view (viewIn)
{
    write ("opened");
}

PageTrace::~PageTrace()
{
    write ("closed");
    ::close (fd);
}

void PageTrace::served (const juce::String& path, bool found)
{
    write (found ? "served" : "missing", "path", path);
}

void PageTrace::called (const juce::String& name) { write ("call", "name", name); }
void PageTrace::sent (const juce::String& name)   { write ("sent", "name", name); }

void PageTrace::closeSteps (const std::vector<std::pair<const char*, double>>& steps)
{
    auto times = juce::DynamicObject::Ptr (new juce::DynamicObject());

    for (const auto& [name, ms] : steps)
        times->setProperty (name, ms);

    write ("close", "steps", juce::var (times.get()));
}

void PageTrace::write (const juce::String& what, const juce::String& key, const juce::var& value)
{
    auto line = juce::DynamicObject::Ptr (new juce::DynamicObject());
    line->setProperty ("t", monotonicMs());
    line->setProperty ("view", view);
    line->setProperty ("what", what);

    // With an empty key the line holds only t, view and what.
    if (key.isNotEmpty())
        line->setProperty (juce::Identifier (key), value);

    // The newline is added before the conversion, so each line goes out in a single write call.
    const auto text = (toStrictJson (juce::var (line.get())) + "\n").toStdString();
    [[maybe_unused]] const auto written = ::write (fd, text.data(), text.size());
}

juce::String PageTrace::testUserScript()
{
    const char* path = std::getenv ("BREVANT_WEBVIEW_TEST_SCRIPT");

    // The same absolute-path rule applies; an unreadable file gives an empty string, and then no
    // script is added.
    if (path == nullptr || *path != '/')
        return {};

    return juce::File (juce::String::fromUTF8 (path)).loadFileAsString();
}

} // namespace webhost
