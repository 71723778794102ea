// sorlin-report-probe: waits until the Brevant Sorlin window on this display has settled on what it
// shows for its track (the analysed report, whatever it says: a score, a silent file's sentence,
// cards without enough signal; or the sentence that the file cannot be read), reading the page
// through the accessibility bus as a screen reader would, and prints what it shows. The run
// script uses it to know when to take its screenshot.
//
// Usage: sorlin-report-probe [--timeout <seconds>]
// Exit status: 0 shown, 1 not shown within the timeout (default 90 s), 2 bad usage or no
// accessibility bus (run it inside the application's D-Bus session).

#include "SorlinPageState.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main (int argc, char** argv)
{
    double timeoutSeconds = 90.0;

    for (int i = 1; i < argc; ++i)
    {
        char* end = nullptr;

        if (std::strcmp (argv[i], "--timeout") == 0 && i + 1 < argc)
            timeoutSeconds = std::strtod (argv[++i], &end);

        if (end == nullptr || *end != 0 || ! (timeoutSeconds > 0.0 && timeoutSeconds <= 3600.0))
        {
            std::fprintf (stderr, "usage: %s [--timeout <seconds, up to 3600>]\n", argv[0]);
            return 2;
        }
    }

    const pageprobe::AccessibilityBus bus;

    if (! bus.isConnected())
    {
        std::fprintf (stderr, "sorlin-report-probe: no accessibility bus in this D-Bus session "
                              "(run inside dbus-run-session, with at-spi2-core installed).\n");
        return 2;
    }

    pageprobe::SorlinPageState last;
    const auto shown = pageprobe::waitForSorlinReport (
        bus, std::chrono::milliseconds (static_cast<long long> (timeoutSeconds * 1000.0)),
        std::chrono::milliseconds (1500), [&last] (const pageprobe::SorlinPageState& s) { last = s; }, true);

    if (! shown)
    {
        std::fprintf (stderr, "sorlin-report-probe: the page did not settle within %.0f s. Last reading:\n%s\n",
                      timeoutSeconds, last.describe().c_str());
        return 1;
    }

    std::printf ("%s\n", shown->describe().c_str());
    return 0;
}
