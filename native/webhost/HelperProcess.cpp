/*
 * Starts the browser helper as a child process over a Unix socket pair and ends it without
 * waiting. findExecutable looks beside the loaded module, and also beside the running executable
 * in a standalone application, unless a test override is set. start spawns the child with its
 * socket end mapped to fd 3 and the parent's pid as an argument, and makes the owner's end
 * non-blocking. Ending goes through the module's ChildReaper: the destructor adopts the pid with
 * exitWaitMs, while handToReaperToFinish adopts it with storageExitWaitMs and the storage folder
 * that isStorageInUse then reports.
 */
#include "HelperProcess.h"

#include "ChildReaper.h"
#include "ChildSpawn.h"

#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace webhost
{

namespace
{
    /** The fd number the helper expects its socket on. */
    constexpr int helperSocketFd = 3;

    juce::File besideModuleOfThisCode()
    {
        Dl_info info {};

        // dladdr on this function's own address names the file holding this code, so a plug-in
        // finds the helper in its own bundle folder and not its host's; empty File when that
        // fails.
        if (dladdr (reinterpret_cast<const void*> (&besideModuleOfThisCode), &info) == 0 || info.dli_fname == nullptr)
            return {};

        const juce::File module (juce::String::fromUTF8 (info.dli_fname));
        return module.getParentDirectory().getChildFile (HelperProcess::executableName);
    }

   #if JUCE_STANDALONE_APPLICATION
    juce::File besideRunningExecutable()
    {
        const auto exe = juce::File ("/proc/self/exe").getLinkedTarget();
        return exe.getParentDirectory().getChildFile (HelperProcess::executableName);
    }
   #endif

    bool isExecutableFile (const juce::File& f)
    {
        // A file that exists but is not executable by this process counts as missing.
        return f.existsAsFile() && access (f.getFullPathName().toRawUTF8(), X_OK) == 0;
    }

    std::optional<juce::File>& executableOverride()
    {
        static std::optional<juce::File> file;
        return file;
    }
}

juce::File HelperProcess::findExecutable()
{
    // An override replaces the search entirely: a missing or non-executable override yields an
    // empty File, with no fallback.
    if (const auto& forced = executableOverride(); forced.has_value())
        return isExecutableFile (*forced) ? *forced : juce::File();

   #if JUCE_STANDALONE_APPLICATION
    for (const auto& candidate : { besideModuleOfThisCode(), besideRunningExecutable() })
   #else
    for (const auto& candidate : { besideModuleOfThisCode() })
   #endif
        if (isExecutableFile (candidate))
            return candidate;

    return {};
}

juce::File HelperProcess::getExpectedFolder()
{
    if (const auto& forced = executableOverride(); forced.has_value())
        return forced->getParentDirectory();

    return besideModuleOfThisCode().getParentDirectory();
}

void HelperProcess::setExecutableForTesting (const juce::File& file)
{
    if (file == juce::File())
        executableOverride().reset();
    else
        executableOverride() = file;
}

std::unique_ptr<HelperProcess> HelperProcess::start (const juce::File& executable, int& error)
{
    error = 0;

    if (! isExecutableFile (executable))
    {
        error = ENOENT;
        return nullptr;
    }

    int pair[2];

    // SOCK_CLOEXEC keeps both ends out of any program this process later executes.
    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    {
        error = errno;
        return nullptr;
    }

    SpawnRequest request;
    request.arguments = { executable.getFullPathName().toStdString(),
                          "--fd", std::to_string (helperSocketFd),
                          "--parent", std::to_string (getpid()) };
    request.descriptors = { { pair[1], helperSocketFd } };

    const auto child = spawnChild (request);
    // The parent drops its copy of the child's end whether or not the spawn worked, so the helper
    // sees the stream end once the owner's end closes.
    close (pair[1]);

    if (! child.started())
    {
        error = child.error;
        close (pair[0]);
        return nullptr;
    }

    fcntl (pair[0], F_SETFL, fcntl (pair[0], F_GETFL) | O_NONBLOCK);
    return std::unique_ptr<HelperProcess> (new HelperProcess (child.pid, pair[0]));
}

HelperProcess::HelperProcess (pid_t pidIn, int socketIn) : pid (pidIn), socket (socketIn) {}

void HelperProcess::closeSocket()
{
    if (socket >= 0)
        close (socket);

    socket = -1;
}

void HelperProcess::handToReaper (std::unique_ptr<HelperProcess> process)
{
    process.reset();
}

void HelperProcess::handToReaperToFinish (std::unique_ptr<HelperProcess> process, const juce::File& storageFolder)
{
    if (process == nullptr)
        return;

    process->closeSocket();
    // std::exchange leaves pid at -1, so the destructor that runs when process goes out of scope
    // does not adopt it again.
    ChildReaper::forThisModule().adoptFinishing (std::exchange (process->pid, -1), std::chrono::milliseconds (storageExitWaitMs),
                                                 storageFolder.getFullPathName().toStdString());
}

bool HelperProcess::isStorageInUse (const juce::File& storageFolder)
{
    return ChildReaper::forThisModule().isHolding (storageFolder.getFullPathName().toStdString());
}

HelperProcess::~HelperProcess()
{
    closeSocket();

    // Only a process not yet handed to the reaper still has a positive pid here.
    if (pid > 0)
        ChildReaper::forThisModule().adopt (std::exchange (pid, -1), std::chrono::milliseconds (exitWaitMs));
}

} // namespace webhost
