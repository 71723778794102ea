/*
 * Runs a child program with its stdout joined to a pipe and gathers that output on a thread of its
 * own. When the pipe ends, the thread reaps the child and hands the exit code and text to the
 * finished callback. A second pipe is the way to interrupt: the destructor writes a byte to it,
 * the thread's poll wakes, and the thread kills and reaps the child and skips the callback. start
 * owns every descriptor until the reader exists. After that, the thread closes the output end and
 * the destructor closes both wake-up ends.
 */
#include "ChildOutputReader.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace webhost
{

std::unique_ptr<ChildOutputReader> ChildOutputReader::start (SpawnRequest request, Finished finished, int* error)
{
    const auto fail = [error] (int e) -> std::unique_ptr<ChildOutputReader>
    {
        if (error != nullptr)
            *error = e;

        return nullptr;
    };

    int output[2] { -1, -1 }, wake[2] { -1, -1 };

    if (::pipe2 (output, O_CLOEXEC) != 0)
        return fail (errno);

    if (::pipe2 (wake, O_CLOEXEC) != 0)
    {
        const int e = errno;
        ::close (output[0]);
        ::close (output[1]);
        return fail (e);
    }

    // Any stdout mapping the caller gave is dropped so the pipe is the child's only descriptor 1.
    auto& mappings = request.descriptors;
    mappings.erase (std::remove_if (mappings.begin(), mappings.end(), [] (const auto& m) { return m.second == STDOUT_FILENO; }),
                    mappings.end());
    mappings.emplace_back (output[1], STDOUT_FILENO);

    // Our copy of the write end is closed whatever the outcome, so the read end sees end-of-file
    // once the child closes its own.
    const auto child = spawnChild (request);
    ::close (output[1]);

    const auto closeAll = [&] { for (const int fd : { output[0], wake[0], wake[1] }) ::close (fd); };

    if (! child.started())
    {
        closeAll();
        return fail (child.error);
    }

    std::unique_ptr<ChildOutputReader> reader (new ChildOutputReader (std::move (finished), child.pid, output[0], wake[0], wake[1]));

    try
    {
        // The thread gets a raw pointer; the destructor joins it before the object is freed.
        reader->thread = std::thread ([r = reader.get()] { r->read(); });
    }
    catch (const std::system_error& e)
    {
        // Without its thread the reader owns only the wake-up pipe, which its destructor closes.
        ::kill (child.pid, SIGKILL);
        // Without a thread nothing would reap the child or close the read end, so both happen
        // here.
        while (::waitpid (child.pid, nullptr, 0) < 0 && errno == EINTR) {}
        ::close (output[0]);
        return fail (e.code().value());
    }

    return reader;
}

ChildOutputReader::ChildOutputReader (Finished finishedIn, pid_t pidIn, int outputFdIn, int wakeReadFdIn, int wakeWriteFdIn)
    : finished (std::move (finishedIn)), pid (pidIn), outputFd (outputFdIn), wakeReadFd (wakeReadFdIn), wakeWriteFd (wakeWriteFdIn)
{
}

ChildOutputReader::~ChildOutputReader()
{
    // Set before the wake byte, so a thread already past its loop also skips the hand-over.
    cancelled = true;

    const char stop = 1;
    [[maybe_unused]] const auto written = ::write (wakeWriteFd, &stop, 1);

    if (thread.joinable())
        thread.join();

    ::close (wakeReadFd);
    ::close (wakeWriteFd);
}

void ChildOutputReader::read()
{
    std::string text;
    bool stopped = false;

    for (;;)
    {
        pollfd fds[2] { { outputFd, POLLIN, 0 }, { wakeReadFd, POLLIN, 0 } };

        if (::poll (fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;

            break;
        }

        // The wake pipe is checked first, so a pending cancel wins even when output is also ready.
        if (fds[1].revents != 0)
        {
            // Nobody wants the result any more: a signal the child cannot ignore keeps the
            // destructor from waiting on it.
            stopped = true;
            ::kill (pid, SIGKILL);
            break;
        }

        char buffer[4096];
        const auto got = ::read (outputFd, buffer, sizeof (buffer));

        // End-of-file, or any read error other than EINTR, ends the loop; EINTR tries again.
        if (got > 0)
            text.append (buffer, static_cast<std::size_t> (got));
        else if (got == 0 || errno != EINTR)
            break;
    }

    ::close (outputFd);

    int status = 0;
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR) {}

    if (stopped || cancelled)
        return;

    // Only a normal exit has a code: exit(3) gives 3, and a child ended by a signal gives no
    // value.
    finished (WIFEXITED (status) ? std::optional<int> (WEXITSTATUS (status)) : std::nullopt, std::move (text));
}

} // namespace webhost
