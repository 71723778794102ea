#include "ProbeReport.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace probe
{

double monotonicMs() noexcept
{
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    return (double) now.tv_sec * 1000.0 + (double) now.tv_nsec / 1.0e6;
}

void report (juce::DynamicObject::Ptr line)
{
    const char* path = std::getenv ("BREVANT_PROBE_REPORT");

    if (path == nullptr || *path == 0 || line == nullptr)
        return;

    line->setProperty ("t", monotonicMs());
    const auto text = juce::JSON::toString (juce::var (line.get()), true).toStdString() + "\n";
    const int fd = ::open (path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);

    if (fd < 0)
        return;

    [[maybe_unused]] const auto written = ::write (fd, text.data(), text.size());
    ::close (fd);
}

} // namespace probe
