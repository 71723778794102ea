#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace bardour
{

/** How a child process ended. */
struct ChildResult
{
    bool started = false;
    bool timedOut = false;       ///< still running at the limit; killed with its whole process group
    int exitCode = -1;           ///< when it exited normally
    int signal = 0;              ///< when a signal ended it (SIGSEGV, SIGABRT...), 0 otherwise
    std::string output;          ///< standard output and error, interleaved as written

    /** Exited normally with status 0. */
    bool succeeded() const noexcept { return started && ! timedOut && signal == 0 && exitCode == 0; }

    /** One line for a failure message: "exit 0", "signal 11 (Segmentation fault)", "timed out"... */
    std::string describe() const;
};

/**
    Runs `command` (a program found on PATH, then its arguments) with `environment` ("NAME=value"
    entries) added to this process's own, its standard input empty and its output collected into a
    file under `scratchFolder`. A run still going after `limit` is killed together with every process
    it started (it leads a process group of its own). Blocks the calling thread; any thread.
*/
ChildResult runChild (const std::vector<std::string>& command, const std::vector<std::string>& environment,
                      const std::string& scratchFolder, std::chrono::milliseconds limit);

} // namespace bardour
