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
        again (up to four tries in all), which the result's output then says first. A run that ends at
        a fault of the host's own export code is tried again too (see exportFault).
    */
    ChildResult exportSession (const std::string& folder, const std::string& name, const std::string& output,
                               std::chrono::seconds limit = std::chrono::seconds (60)) const;

    /**
        Runs export-session.lua over the saved session: `uid`'s inserts reported (or "none"), played
        for `playSeconds`, exported from the script (Ardour's own export, which deactivates and
        activates every plug-in around it) into the folder `output`, closed. A run that ends at a fault
        of the host's own export code is tried again (up to four tries in all), said first in the
        result's output; any other failure is returned as it is.
    */
    ChildResult exportWithScript (const std::string& folder, const std::string& name, const std::string& uid,
                                  const std::string& output, double playSeconds) const;

    /**
        Why a run counts as a fault of Ardour's own export code, or empty when it does not. Ardour 7.3
        damages its own heap now and then where an export ends, with no plug-in in the session too:
        glibc then aborts the process ("double free or corruption (!prev)", "munmap_chunk(): invalid
        pointer", "corrupted size vs. prev_size"...) while the export's objects are freed (the channel
        configuration and its port channels, the format list, the loudness analysers of the export
        graph, ExportHandler's finish_timespan on the freewheel thread). Every ardour7-lua and
        ardour7-export process these tests start prints the stack of the thread a fatal signal hit (CrashStack.c); such a run is the
        host's only when that stack was printed, holds none of our bundles' frames and runs through
        Ardour's export code (ARDOUR::Export..., AudioGrapher). Anything else, a crash without a
        stack among them, is ours to answer for.
    */
    std::string exportFault (const ChildResult& run) const;

    /** The folder everything lives in. */
    const std::string& getHome() const noexcept { return home; }

private:
    /** The private folders; with `crashStack`, CrashStack.c's library preloaded (the scanner, which
        installs its own crash handler, runs without it). */
    std::vector<std::string> environment (bool crashStack = true) const;

    /** Runs `command` until it ends other than at a fault of the host's own export code (and, with
        `retryHang`, other than hung), four tries at most, earlier tries said first in the output. */
    ChildResult runRetryingHostFaults (const std::vector<std::string>& command, std::chrono::seconds limit,
                                       bool retryHang) const;

    std::string home;
    std::vector<std::string> moduleFolders;   // where our bundles' code lies
    bool scanOk = false;
    std::string scanOutput;
    std::vector<std::string> classIds;
};

/** Lines of `output` that start with "brevant: " + `key`, each with that prefix and one space cut. */
std::vector<std::string> reportedLines (const std::string& output, const std::string& key);

} // namespace bardour
