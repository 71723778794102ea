#pragma once

#include "ChildRun.h"

#include <chrono>
#include <string>
#include <vector>

namespace bardour
{

/**
    Debian's Ardour 7 as a user's host, kept to a folder of its own: its settings, its plug-in cache
    and its sessions live under `home`, and it sees only the bundles given.

    Ardour lists a VST3 plug-in only from its scanner's cache, and only for bundles found on its VST3
    search path: the constructor runs the scanner over each bundle into the private cache and names
    their folders in a private configuration ("plugin-path-vst3"). Message thread or any one thread.
*/
class ArdourHost
{
public:
    /** Sets up `home` (an existing empty folder) and scans the bundles; see scanned(). */
    ArdourHost (std::string home, const std::vector<std::string>& bundles);

    /** Whether every bundle was scanned into the cache, and what the scanner said otherwise. */
    bool scanned() const noexcept { return scanOk; }
    const std::string& scanReport() const noexcept { return scanOutput; }

    /** The VST3 class id (32 hex digits) the scanner gave the bundle at `index`; empty when none. */
    std::string classId (std::size_t index) const { return index < classIds.size() ? classIds[index] : std::string(); }

    /** Runs a script of tests/ardour/lua in ardour7-lua (one session per process: the tool cannot
        open a second), with common.lua's path as its first argument and then `args`. */
    ChildResult runScript (const std::string& script, const std::vector<std::string>& args,
                           std::chrono::seconds limit = std::chrono::seconds (120)) const;

    /**
        Exports the session's range with ardour7-export as 32-bit float WAV to `output`. The tool now
        and then hangs at start before it exports anything, with no plug-in in the session too (its
        butler waits in transport work): a run that has not ended within `limit` is killed and tried
        again (up to four tries in all), which the result's output then says first.

        The tool also damages its own heap now and then where an export ends (ExportHandler's
        finish_timespan, on its freewheel thread: the damaged block header holds what look like float
        samples), with no plug-in in the session too: glibc then aborts the run ("double free or
        corruption (!prev)" in 1 run of 10 on a loaded machine; "free(): invalid pointer" where the
        export's file writer and file specs are freed in 3 of 8 under glibc's malloc check). A run
        glibc aborts that way is tried again too (up to four tries in all), so the suite does not fail
        on the tool's own fault; our bundles' writes into host buffers are checked on their own by
        the host buffer guard test, and every other failure is returned at once.
    */
    ChildResult exportSession (const std::string& folder, const std::string& name, const std::string& output,
                               std::chrono::seconds limit = std::chrono::seconds (60)) const;

    /** The folder everything lives in. */
    const std::string& getHome() const noexcept { return home; }

private:
    std::vector<std::string> environment() const;

    std::string home;
    bool scanOk = false;
    std::string scanOutput;
    std::vector<std::string> classIds;
};

/** Lines of `output` that start with "brevant: " + `key`, each with that prefix and one space cut. */
std::vector<std::string> reportedLines (const std::string& output, const std::string& key);

} // namespace bardour
