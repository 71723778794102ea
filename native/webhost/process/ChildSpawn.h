#pragma once

// Plain C++: the page host, the application and the JUCE-free test builds share it.

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace webhost
{

/** How to start one child program. */
struct SpawnRequest
{
    /** The argument vector; arguments[0] is the program (a path, or a bare name with searchPath). */
    std::vector<std::string> arguments;

    /** Looks a bare program name up in PATH, as execvp does. */
    bool searchPath = false;

    /** Descriptors of ours the child gets, each as {ours, theirs}: {pipeWriteEnd, 1} makes a pipe the
        child's stdout. Any number may be a target; sources may be any of ours, close-on-exec or not. */
    std::vector<std::pair<int, int>> descriptors;
};

/** A started child, or why it could not be started. */
struct SpawnResult
{
    pid_t pid = -1; ///< the child's process id, when it started
    int error = 0;  ///< an errno value, when it did not

    bool started() const noexcept { return pid > 0; }
};

/**
    Starts a child program from an argument vector (no shell sees any of it), in a state fit for a
    process that is not ours, such as a plug-in host:
    - descriptors 0 to 2 are ours (or the mapped ones), plus the mapped targets, and nothing else:
      every other descriptor is closed in the child, close-on-exec or not, so no file, socket or
      pipe of the host leaks into the child or into what the child starts in turn;
    - no signal is blocked and every signal has its default disposition, whatever the calling
      thread blocks or the process ignores;
    - our environment.

    Does not wait for the child. Whoever started it reaps it (ChildReaper takes that over).
    Any thread; allocates; opens and closes a few descriptors of its own for the duration.
*/
SpawnResult spawnChild (const SpawnRequest& request);

} // namespace webhost
