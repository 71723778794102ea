#pragma once

// Plain C++: the application and the JUCE-free test builds share it.

#include "ChildSpawn.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace webhost
{

/**
    One child program whose standard output is collected until it ends (a dialog program that
    prints what the user chose): started with spawnChild, its stdout a pipe read on a thread of
    this object, which then reaps the child and hands over the result.

    Destroying the reader before the child ends kills the child (SIGKILL), reaps it and joins the
    thread. The result is then never handed over; if the hand-over had already begun, the
    destructor waits for it to return. The hand-over function is fixed at the start and read by
    the thread only, so nothing the destroying thread does can race with it.
*/
class ChildOutputReader
{
public:
    /** Receives the child's exit code (no value when a signal ended it) and everything it wrote
        to stdout. Runs on the reader's thread, at most once; must not wait for the thread that
        destroys the reader. */
    using Finished = std::function<void (std::optional<int> exitCode, std::string output)>;

    /** Starts the child and the reading thread. Returns nullptr when either cannot be started
        (with the errno value in *error when given); finished is then never called. The request's
        stdout mapping, if any, is replaced by the pipe. Any thread; allocates. */
    static std::unique_ptr<ChildOutputReader> start (SpawnRequest request, Finished finished, int* error = nullptr);

    /** Kills and reaps the child if it still runs and joins the thread; see the class notes.
        Any thread but the reader's own. */
    ~ChildOutputReader();

    ChildOutputReader (const ChildOutputReader&) = delete;
    ChildOutputReader& operator= (const ChildOutputReader&) = delete;

    /** The child's process id (already reaped once the result is handed over). */
    pid_t getProcessId() const noexcept { return pid; }

private:
    ChildOutputReader (Finished, pid_t, int outputFd, int wakeReadFd, int wakeWriteFd);
    void read();

    const Finished finished;
    const pid_t pid;
    const int outputFd, wakeReadFd, wakeWriteFd;
    std::atomic<bool> cancelled { false };
    std::thread thread;
};

} // namespace webhost
