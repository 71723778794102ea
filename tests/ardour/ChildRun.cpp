/*
 * Runs a command as a child process with a time limit and reports how it ended. runChild builds
 * argv and the merged environment before forking, then sends the child's standard output and error
 * to one temporary file under the scratch folder. It polls waitpid until the child ends or the
 * limit passes; in the second case it kills the child's whole process group. The file is read into
 * ChildResult::output and removed, and describe turns the result into a one-line message.
 */
#include "ChildRun.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace bardour
{

std::string ChildResult::describe() const
{
    if (! started)
        return "not started";
    if (timedOut)
        return "timed out";
    if (signal != 0)
        return "signal " + std::to_string (signal) + " (" + ::strsignal (signal) + ")";
    return "exit " + std::to_string (exitCode);
}

ChildResult runChild (const std::vector<std::string>& command, const std::vector<std::string>& environment,
                      const std::string& scratchFolder, std::chrono::milliseconds limit)
{
    ChildResult result;
    if (command.empty())
        return result;

    // Everything the child needs is built before the fork: after it, only async-signal-safe calls.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back (*e);
    for (const auto& entry : environment)
    {
        // The name keeps its '=' so that only that exact variable is replaced: "LD_PRELOAD=/x"
        // gives "LD_PRELOAD=", which matches "LD_PRELOAD=..." but not "LD_PRELOAD_X=...".
        const auto name = entry.substr (0, entry.find ('=') + 1);
        std::erase_if (env, [&] (const std::string& e) { return e.compare (0, name.size(), name) == 0; });
        env.push_back (entry);
    }

    std::vector<char*> argv, envp;
    for (const auto& a : command)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);
    for (const auto& e : env)
        envp.push_back (const_cast<char*> (e.c_str()));
    envp.push_back (nullptr);

    char outputPath[4096];
    std::snprintf (outputPath, sizeof (outputPath), "%s/child-output-XXXXXX", scratchFolder.c_str());
    // mkstemp replaces the six X's with a unique name and opens the file; stdout and stderr both
    // go to this one descriptor, so their writes interleave in the order made.
    const int outputFd = ::mkstemp (outputPath);
    if (outputFd < 0)
        return result;
    const int nullFd = ::open ("/dev/null", O_RDONLY | O_CLOEXEC);

    const pid_t pid = ::fork();
    // In the child, its own process group lets a timeout kill everything it starts, and status 127
    // reports a failed exec as an ordinary exit.
    if (pid == 0)
    {
        ::setpgid (0, 0);
        ::dup2 (nullFd, 0);
        ::dup2 (outputFd, 1);
        ::dup2 (outputFd, 2);
        ::execvpe (argv[0], argv.data(), envp.data());
        ::_exit (127);
    }
    ::close (nullFd);
    ::close (outputFd);

    if (pid < 0)
    {
        ::unlink (outputPath);
        return result;
    }

    result.started = true;
    ::setpgid (pid, pid);   // also here, so that the group exists before any kill below

    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;)
    {
        // With WNOHANG, waitpid returns 0 while the child still runs, so the loop checks about
        // every 20 ms.
        const pid_t done = ::waitpid (pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() >= deadline)
        {
            result.timedOut = true;
            ::kill (-pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    if (! result.timedOut)
    {
        if (WIFEXITED (status))
            result.exitCode = WEXITSTATUS (status);
        else if (WIFSIGNALED (status))
            result.signal = WTERMSIG (status);
    }

    std::ifstream in (outputPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    result.output = text.str();
    ::unlink (outputPath);
    return result;
}

} // namespace bardour
