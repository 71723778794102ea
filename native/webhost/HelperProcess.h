#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <sys/types.h>

namespace webhost
{

/**
    One running browser helper: the child process, started without a shell, and the owner's end of
    the socket pair it talks over (the child gets the other end as fd 3 and nothing else of ours).

    The helper ends itself when this end closes or when the starting thread's process dies.
    Destroying this object closes the socket, waits briefly for the helper to finish writing its
    storage, then kills it if needed and reaps it. Message thread.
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

    /** Starts executable. Returns nullptr when the socket or the process cannot be made. */
    static std::unique_ptr<HelperProcess> start (const juce::File& executable);

    ~HelperProcess();

    /** The owner's end of the socket (non-blocking, close-on-exec); owned by this object. */
    int getSocket() const noexcept { return socket; }

    pid_t getProcessId() const noexcept { return pid; }

    /** Closes the socket now (the helper sees the end of the stream); the process is still reaped
        by the destructor. */
    void closeSocket();

    /** Longest wait for the helper to end on its own when this object goes, in milliseconds. */
    static constexpr int exitWaitMs = 3000;

private:
    HelperProcess (pid_t, int);

    pid_t pid;
    int socket;
};

} // namespace webhost
