#include "ChildReaper.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace webhost
{

namespace
{
    /** Where the kernel offers no process descriptor, the thread looks this often instead. */
    constexpr int pollIntervalWithoutPidfdMs = 20;

    /** Reaps pid if it has ended. A child that is not ours any more (a host that ignores SIGCHLD
        reaps its children itself) counts as ended. */
    bool reapIfEnded (pid_t pid)
    {
        for (;;)
        {
            int status = 0;
            const auto result = ::waitpid (pid, &status, WNOHANG);

            if (result == 0)
                return false;

            if (result < 0 && errno == EINTR)
                continue;

            return true;
        }
    }

    // Called through syscall: glibc 2.36 declares its wrappers without C linkage for C++.
    int openPidfd (pid_t pid)
    {
        return static_cast<int> (::syscall (SYS_pidfd_open, pid, 0));
    }

    void sendKillThroughPidfd (int pidfd)
    {
        ::syscall (SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    }

    void reapBlocking (pid_t pid)
    {
        while (::waitpid (pid, nullptr, 0) < 0 && errno == EINTR) {}
    }
}

ChildReaper::ChildReaper()
    : wakeFd (::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

ChildReaper::~ChildReaper()
{
    {
        std::lock_guard lock (mutex);
        stopping = true;
    }

    wake();

    if (thread.joinable())
        thread.join();

    if (wakeFd >= 0)
        ::close (wakeFd);
}

ChildReaper& ChildReaper::forThisModule()
{
    // A function-local static of this binary: destroyed (and so joined) by the binary's own exit
    // handlers, which for a shared library run when it is unloaded.
    static ChildReaper reaper;
    return reaper;
}

void ChildReaper::adopt (pid_t pid, std::optional<std::chrono::milliseconds> killAfter)
{
    Child child;
    child.pid = pid;
    take (std::move (child), killAfter);
}

void ChildReaper::adoptFinishing (pid_t pid, std::chrono::milliseconds killAfter, std::string holds)
{
    Child child;
    child.pid = pid;
    child.finishing = true;
    child.holds = std::move (holds);
    take (std::move (child), killAfter);
}

bool ChildReaper::isHolding (const std::string& holds) const
{
    std::lock_guard lock (mutex);
    return std::any_of (children.begin(), children.end(), [&] (const Child& c) { return c.finishing && c.holds == holds; });
}

void ChildReaper::take (Child child, std::optional<std::chrono::milliseconds> killAfter)
{
    if (child.pid <= 0)
        return;

    // A process descriptor names exactly this process: the thread can wait on it, and a kill can
    // never reach another process that inherited the number.
    child.pidfd = openPidfd (child.pid);

    if (killAfter.has_value())
        child.deadline = Clock::now() + *killAfter;

    {
        std::lock_guard lock (mutex);

        if (! stopping)
        {
            try
            {
                if (! thread.joinable())
                {
                    thread = std::thread ([this] { run(); });
                    // Named, so a host's thread list (and a test) shows whose it is.
                    ::pthread_setname_np (thread.native_handle(), threadName);
                }

                children.push_back (child);
                child.pid = -1;
            }
            catch (const std::system_error&)
            {
            }
        }
    }

    if (child.pid > 0)
        finishNow (child); // no thread to hand it to
    else
        wake();
}

std::size_t ChildReaper::getNumWatched() const
{
    std::lock_guard lock (mutex);
    return children.size();
}

void ChildReaper::wake()
{
    if (wakeFd >= 0)
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));
    }
}

void ChildReaper::kill (const Child& child)
{
    if (child.pidfd >= 0)
        sendKillThroughPidfd (child.pidfd);
    else
        ::kill (child.pid, SIGKILL);
}

void ChildReaper::finishNow (Child& child)
{
    if (child.deadline.has_value())
    {
        if (! reapIfEnded (child.pid))
        {
            kill (child);
            reapBlocking (child.pid);
        }
    }

    if (child.pidfd >= 0)
        ::close (child.pidfd);

    child.pidfd = -1;
}

void ChildReaper::run()
{
    std::vector<pollfd> fds;
    std::unique_lock lock (mutex);

    for (;;)
    {
        const auto now = Clock::now();
        int timeoutMs = -1;

        const auto shorten = [&timeoutMs] (int ms) { timeoutMs = timeoutMs < 0 ? ms : std::min (timeoutMs, ms); };

        for (auto it = children.begin(); it != children.end();)
        {
            if (reapIfEnded (it->pid))
            {
                if (it->pidfd >= 0)
                    ::close (it->pidfd);

                it = children.erase (it);
                continue;
            }

            if (it->deadline.has_value() && ! it->killed)
            {
                if (now >= *it->deadline)
                {
                    kill (*it);
                    it->killed = true;
                }
                else
                {
                    const auto left = std::chrono::ceil<std::chrono::milliseconds> (*it->deadline - now).count();
                    shorten (static_cast<int> (std::min<decltype (left)> (left, 60000)));
                }
            }

            if (it->pidfd < 0)
                shorten (pollIntervalWithoutPidfdMs);

            ++it;
        }

        // Without the wake-up descriptor nothing would end the wait for a new child or the end.
        if (wakeFd < 0)
            shorten (pollIntervalWithoutPidfdMs);

        // A finishing child may still be writing what must not be lost: the end waits for it
        // (it ends, or its deadline kills it).
        if (stopping && std::none_of (children.begin(), children.end(), [] (const Child& c) { return c.finishing; }))
            break;

        fds.clear();

        if (wakeFd >= 0)
            fds.push_back ({ wakeFd, POLLIN, 0 });

        // Only this thread closes these descriptors, so they stay valid while the lock is free.
        for (const auto& child : children)
            if (child.pidfd >= 0)
                fds.push_back ({ child.pidfd, POLLIN, 0 });

        lock.unlock();
        ::poll (fds.data(), fds.size(), timeoutMs);

        if (wakeFd >= 0)
        {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto got = ::read (wakeFd, &count, sizeof (count));
        }

        lock.lock();
    }

    for (auto& child : children)
        finishNow (child);

    children.clear();
}

} // namespace webhost
