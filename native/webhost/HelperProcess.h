#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sys/types.h>

namespace webhost
{

/**
    One running browser helper: the child process, started without a shell through spawnChild, and
    the owner's end of the socket pair it talks over (the child gets the other end as fd 3 and
    nothing else of ours).

    The helper ends itself when this end closes or when the starting thread's process dies. How
    this object lets it go is the owner's choice: destroying it is the orderly end (close the
    socket, wait up to exitWaitMs for the helper to write its storage and exit, then kill it), and
    handToReaper is the quick one (close the socket and return; the module's reaper waits for the
    exit, kills the helper after exitWaitMs and reaps it). Message thread.
*/
class HelperProcess
{
public:
    /** The helper's file name. */
    static constexpr const char* executableName = "brevant-webview-helper";

    /** Finds the helper beside the binary holding this code (the application's executable, or the
        plug-in's module inside its VST3 bundle). The application also looks beside the running
        executable; a plug-in never does (that is its host's folder), and nothing is looked up
        through PATH. Returns an empty File when there is none. */
    static juce::File findExecutable();

    /** The folder findExecutable looks in first (for messages). */
    static juce::File getExpectedFolder();

    /** Makes findExecutable return file (a missing file included) until called with an empty
        File. For tests of a missing or misbehaving helper. */
    static void setExecutableForTesting (const juce::File& file);

    /** Starts executable. Returns nullptr when the socket or the process cannot be made, with the
        errno value in error. */
    static std::unique_ptr<HelperProcess> start (const juce::File& executable, int& error);

    /** The orderly end: closes the socket, waits up to exitWaitMs for the helper's own exit, then
        kills and reaps it. Blocks the calling thread for that long at most. */
    ~HelperProcess();

    /** The quick end: closes the socket and hands the process to the module's reaper, which reaps
        it once it exits and kills it if it still runs after exitWaitMs. Returns at once. */
    static void handToReaper (std::unique_ptr<HelperProcess> process);

    /** The owner's end of the socket (non-blocking, close-on-exec); owned by this object. */
    int getSocket() const noexcept { return socket; }

    pid_t getProcessId() const noexcept { return pid; }

    /** Longest wait for the helper to end on its own, in milliseconds. */
    static constexpr int exitWaitMs = 3000;

    using Clock = std::chrono::steady_clock;

    /** The orderly end's wait: asks ended() until it says yes or waitMs have passed on now()'s
        clock, calling pause() between the questions; returns ended()'s last answer. The time is read,
        not counted in pauses: on a starved machine a pause of 5 ms can last a hundred. */
    static bool waitUntilEnded (const std::function<bool()>& ended, int waitMs, const std::function<void()>& pause,
                                const std::function<Clock::time_point()>& now = [] { return Clock::now(); });

private:
    HelperProcess (pid_t, int);
    void closeSocket();

    pid_t pid;
    int socket;
};

} // namespace webhost
