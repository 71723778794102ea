#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <sys/types.h>

namespace webhost
{

/**
    One running browser helper: the child process, started without a shell through spawnChild, and
    the owner's end of the socket pair it talks over (the child gets the other end as fd 3 and
    nothing else of ours).

    The helper ends itself when this end closes (writing its storage first, when it keeps one) or
    when the starting thread's process dies. Letting it go never waits for it: the socket is closed
    and the process handed to the module's reaper, which reaps it once it exits and kills it if it
    still runs after a grace period. Destroying this object is the quick end (exitWaitMs);
    handToReaperToFinish is the end of a helper that writes storage (storageExitWaitMs, and the
    module's unload waits for it). Message thread.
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

    /** The quick end: closes the socket and hands the process to the module's reaper, which reaps
        it once it exits and kills it if it still runs after exitWaitMs. Returns at once. */
    ~HelperProcess();

    /** The quick end, for a helper that keeps no storage (the same as destroying it). */
    static void handToReaper (std::unique_ptr<HelperProcess> process);

    /** The orderly end of a helper that keeps its storage in storageFolder: closes the socket (the
        helper then writes its storage and exits) and hands the process to the module's reaper,
        which reaps it once it exits and kills it if it still runs after storageExitWaitMs. Until
        then isStorageInUse (storageFolder) is true. The module's unload waits for it, up to that
        grace period. Returns at once. */
    static void handToReaperToFinish (std::unique_ptr<HelperProcess> process, const juce::File& storageFolder);

    /** Whether a helper of this module handed over with handToReaperToFinish for storageFolder
        has not ended yet: the next helper on that folder starts after it, so that it reads what
        the previous one wrote. Any thread. */
    static bool isStorageInUse (const juce::File& storageFolder);

    /** The owner's end of the socket (non-blocking, close-on-exec); owned by this object. */
    int getSocket() const noexcept { return socket; }

    pid_t getProcessId() const noexcept { return pid; }

    /** How long a helper that keeps no storage has to end on its own, in milliseconds. */
    static constexpr int exitWaitMs = 3000;

    /** How long a helper that keeps storage has to write it and end, in milliseconds: off the GUI
        thread, so it can be generous to a starved machine. */
    static constexpr int storageExitWaitMs = 20000;

private:
    HelperProcess (pid_t, int);
    void closeSocket();

    pid_t pid;
    int socket;
};

} // namespace webhost
