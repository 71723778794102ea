#pragma once

// What the tests of spawned children share: the reporting child's report, and process checks.

#include <pthread.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace webhosttest
{

/** What the reporting child (ReportingChild.cpp) saw of itself. */
struct ChildReport
{
    std::vector<std::string> arguments;
    std::map<int, std::string> descriptors; ///< number -> what it is ("/dev/null", "pipe:[...]")
    std::string blockedSignals, ignoredSignals;
    pid_t pid = -1;

    std::vector<int> descriptorNumbers() const
    {
        std::vector<int> numbers;

        for (const auto& entry : descriptors)
            numbers.push_back (entry.first);

        return numbers;
    }
};

/** The report at path, once the child has written it. */
inline std::optional<ChildReport> readChildReport (const std::string& path)
{
    std::ifstream in (path);

    if (! in)
        return std::nullopt;

    ChildReport report;

    for (std::string line; std::getline (in, line);)
    {
        const auto space = line.find (' ');
        const auto key = line.substr (0, space);
        const auto value = space == std::string::npos ? std::string() : line.substr (space + 1);

        if (key == "arg")
            report.arguments.push_back (value);
        else if (key == "fd")
            report.descriptors[std::stoi (value)] = value.substr (value.find (' ') + 1);
        else if (key == "pid")
            report.pid = static_cast<pid_t> (std::stol (value));
        else if (key == "sigblk")
            report.blockedSignals = value;
        else if (key == "sigign")
            report.ignoredSignals = value;
    }

    return report;
}

/** Waits (sleeping, no message loop) until done() or timeoutMs, a ceiling for a hang. */
inline bool waitUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    return true;
}

/** True while pid is a child of this process: running, stopped, or ended and not reaped yet
    (a zombie). Reaps nothing. */
inline bool isOurChild (pid_t pid)
{
    siginfo_t info {};
    return ::waitid (P_PID, static_cast<id_t> (pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

/** What /proc/self/fd says descriptor fd of this process is. */
inline std::string describeDescriptor (int fd)
{
    char target[512] {};
    const auto length = ::readlink (("/proc/self/fd/" + std::to_string (fd)).c_str(), target, sizeof (target) - 1);
    return std::string (target, length > 0 ? static_cast<std::size_t> (length) : 0);
}

/** A fresh folder, removed with its files. */
class TestFolder
{
public:
    TestFolder()
    {
        std::string pattern = "/tmp/brevant-child-test-XXXXXX";

        if (::mkdtemp (pattern.data()) != nullptr)
            path = pattern;
    }

    ~TestFolder()
    {
        std::error_code ignored;

        if (! path.empty())
            std::filesystem::remove_all (path, ignored);
    }

    std::string child (const std::string& name) const { return path + "/" + name; }

    std::string path;
};

/** Blocks SIGUSR1 in this thread and ignores SIGUSR2 for the process, as a host may; restores. */
class HostileSignalState
{
public:
    HostileSignalState()
    {
        sigset_t usr1;
        sigemptyset (&usr1);
        sigaddset (&usr1, SIGUSR1);
        pthread_sigmask (SIG_BLOCK, &usr1, &previousMask);
        previousUsr2 = std::signal (SIGUSR2, SIG_IGN);
    }

    ~HostileSignalState()
    {
        std::signal (SIGUSR2, previousUsr2);
        pthread_sigmask (SIG_SETMASK, &previousMask, nullptr);
    }

private:
    sigset_t previousMask {};
    void (*previousUsr2) (int) = nullptr;
};

/** The blocked-signal mask of a child that blocks nothing. */
inline const std::string noSignals = "0000000000000000";

/** The ignored-signal mask of a child that ignores nothing it could use. glibc's posix_spawn
    leaves its own two internal signals (32 and 33, below SIGRTMIN) ignored in every child, and
    glibc programs install their handlers for them whenever they need them. */
inline bool ignoresNoUsableSignal (const std::string& sigIgnHex)
{
    constexpr unsigned long long glibcInternal = (1ull << 31) | (1ull << 32);
    return (std::stoull (sigIgnHex, nullptr, 16) & ~glibcInternal) == 0;
}

} // namespace webhosttest
