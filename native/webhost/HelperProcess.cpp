#include "HelperProcess.h"

#include <cerrno>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace webhost
{

namespace
{
    /** The fd number the helper expects its socket on. */
    constexpr int helperSocketFd = 3;

    juce::File besideModuleOfThisCode()
    {
        Dl_info info {};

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
        return f.existsAsFile() && access (f.getFullPathName().toRawUTF8(), X_OK) == 0;
    }

    bool hasExited (pid_t pid)
    {
        int status = 0;
        const auto r = waitpid (pid, &status, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
    }
}

juce::File HelperProcess::findExecutable()
{
   #if JUCE_STANDALONE_APPLICATION
    for (const auto& candidate : { besideModuleOfThisCode(), besideRunningExecutable() })
   #else
    for (const auto& candidate : { besideModuleOfThisCode() })
   #endif
        if (isExecutableFile (candidate))
            return candidate;

    return {};
}

std::unique_ptr<HelperProcess> HelperProcess::start (const juce::File& executable)
{
    if (! isExecutableFile (executable))
        return nullptr;

    int pair[2];

    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return nullptr;

    // dup2 onto the same number would leave close-on-exec set; move the child's end away first.
    if (pair[1] == helperSocketFd)
    {
        const int moved = fcntl (pair[1], F_DUPFD_CLOEXEC, helperSocketFd + 1);
        close (pair[1]);
        pair[1] = moved;
    }

    const auto path = executable.getFullPathName().toStdString();
    const auto fdText = std::to_string (helperSocketFd);
    const auto parentText = std::to_string (getpid());
    std::vector<char*> argv { const_cast<char*> (path.c_str()),
                              const_cast<char*> ("--fd"), const_cast<char*> (fdText.c_str()),
                              const_cast<char*> ("--parent"), const_cast<char*> (parentText.c_str()),
                              nullptr };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, pair[1], helperSocketFd);
    // Nothing else of the owner's (a plug-in host's files and sockets) leaks into the helper.
    posix_spawn_file_actions_addclosefrom_np (&actions, helperSocketFd + 1);

    // Hosts may block or ignore signals; the helper starts with the defaults.
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &all);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    const auto result = pair[1] >= 0 ? posix_spawn (&pid, path.c_str(), &actions, &attributes, argv.data(), environ) : EBADF;

    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);

    if (pair[1] >= 0)
        close (pair[1]);

    if (result != 0)
    {
        close (pair[0]);
        return nullptr;
    }

    fcntl (pair[0], F_SETFL, fcntl (pair[0], F_GETFL) | O_NONBLOCK);
    return std::unique_ptr<HelperProcess> (new HelperProcess (pid, pair[0]));
}

HelperProcess::HelperProcess (pid_t pidIn, int socketIn) : pid (pidIn), socket (socketIn) {}

void HelperProcess::closeSocket()
{
    if (socket >= 0)
        close (socket);

    socket = -1;
}

HelperProcess::~HelperProcess()
{
    closeSocket();

    for (int waited = 0; waited < exitWaitMs; waited += 5)
    {
        if (hasExited (pid))
            return;

        juce::Thread::sleep (5);
    }

    kill (pid, SIGKILL);
    waitpid (pid, nullptr, 0);
}

} // namespace webhost
