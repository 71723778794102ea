// brevant-helper-tap: stands in a plug-in bundle in place of the page helper and runs the real
// helper behind itself, relaying the channel between the plug-in's view and the helper byte for
// byte while writing one line per message to a log, so that a test sees what a plug-in sends its
// page and what the page asks for, in the real host, without changing the plug-in.
//
// Usage (as the view starts its helper): brevant-helper-tap --fd <socket fd> --parent <owner pid>
// Environment: BREVANT_HELPER_TAP_REAL, the real helper's path; BREVANT_HELPER_TAP_LOG, the log.
//
// Log lines: "<monotonic ms> <direction> <type> <detail>", direction "out" (view to page) or "in"
// (page to view). Details: an "emit" gives the event's name, then "hist" when its payload carries
// a history; a "resource" request its path; a "resource" answer its status; a "message" the first
// bridge function name ("bc_...") it mentions.
//
// Plain C++ and POSIX only. Ends when either side ends; the helper ends with it (both die with their
// parent).

#include "FrameCodec.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
int logFd = -1;

double monotonicMs()
{
    timespec t {};
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}

/** The text after "key":" up to the next quote, or empty. */
std::string field (const std::string& json, const char* key)
{
    const std::string marker = std::string ("\"") + key + "\":\"";
    const auto at = json.find (marker);

    if (at == std::string::npos)
        return {};

    const auto start = at + marker.size();
    const auto end = json.find ('"', start);
    return end == std::string::npos ? std::string() : json.substr (start, end - start);
}

std::string numberField (const std::string& json, const char* key)
{
    const std::string marker = std::string ("\"") + key + "\":";
    const auto at = json.find (marker);

    if (at == std::string::npos)
        return {};

    const auto start = at + marker.size();
    return json.substr (start, json.find_first_not_of ("0123456789-", start) - start);
}

std::string bridgeName (const std::string& json)
{
    const auto at = json.find ("bc_");

    if (at == std::string::npos)
        return "-";

    const auto end = json.find_first_not_of ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_", at);
    return json.substr (at, end - at);
}

void logFrame (const char* direction, const webhost::Frame& frame)
{
    const auto type = field (frame.json, "type");
    std::string detail;

    if (type == "emit")
        detail = field (frame.json, "name") + (frame.json.find ("\\\"hist\\\":") != std::string::npos ? " hist" : "");
    else if (type == "resource")
        detail = std::strcmp (direction, "in") == 0 ? field (frame.json, "path") : numberField (frame.json, "status");
    else if (type == "message")
        detail = bridgeName (frame.json);

    char stamp[64];
    std::snprintf (stamp, sizeof stamp, "%.3f ", monotonicMs());
    const auto line = stamp + std::string (direction) + " " + (type.empty() ? "-" : type) + " " + (detail.empty() ? "-" : detail) + "\n";

    if (logFd >= 0)
        (void) ! write (logFd, line.data(), line.size());
}

bool writeAll (int fd, const char* data, std::size_t size)
{
    while (size > 0)
    {
        const auto n = write (fd, data, size);

        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;

        data += n;
        size -= (std::size_t) n;
    }

    return true;
}
}

int main (int argc, char** argv)
{
    int viewFd = -1;

    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp (argv[i], "--fd") == 0)
            viewFd = std::atoi (argv[i + 1]);

    const char* real = std::getenv ("BREVANT_HELPER_TAP_REAL");

    if (viewFd < 0 || real == nullptr)
        return 64;

    prctl (PR_SET_PDEATHSIG, SIGTERM);
    std::signal (SIGPIPE, SIG_IGN);

    if (const char* log = std::getenv ("BREVANT_HELPER_TAP_LOG"))
        logFd = open (log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);

    int pair[2];

    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 71;

    // The helper's end becomes the same descriptor number the view gave us, with the tap as parent.
    const std::string fdText = std::to_string (viewFd), parentText = std::to_string (getpid());
    std::vector<char*> helperArgs { const_cast<char*> (real), const_cast<char*> ("--fd"), const_cast<char*> (fdText.c_str()),
                                    const_cast<char*> ("--parent"), const_cast<char*> (parentText.c_str()), nullptr };
    const int moved = fcntl (viewFd, F_DUPFD_CLOEXEC, 100);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, pair[1], viewFd);
    pid_t helper = -1;
    const int spawned = moved >= 0 ? posix_spawn (&helper, real, &actions, nullptr, helperArgs.data(), environ) : -1;
    posix_spawn_file_actions_destroy (&actions);
    close (pair[1]);

    if (spawned != 0)
        return 70;

    close (viewFd);
    viewFd = moved;

    webhost::FrameDecoder outDecoder, inDecoder;
    std::vector<webhost::Frame> frames;
    char buffer[65536];
    pollfd fds[2] { { viewFd, POLLIN, 0 }, { pair[0], POLLIN, 0 } };

    for (;;)
    {
        if (poll (fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }

        bool ended = false;

        for (int side = 0; side < 2 && ! ended; ++side)
        {
            if (fds[side].revents == 0)
                continue;

            const auto n = read (fds[side].fd, buffer, sizeof buffer);

            if (n <= 0)
            {
                ended = n == 0 || errno != EINTR;
                continue;
            }

            frames.clear();
            (side == 0 ? outDecoder : inDecoder).feed (buffer, (std::size_t) n, frames);

            for (const auto& f : frames)
                logFrame (side == 0 ? "out" : "in", f);

            if (! writeAll (fds[1 - side].fd, buffer, (std::size_t) n))
                ended = true;
        }

        if (ended)
            break;
    }

    // Either side ended: end the other, then reap the helper.
    close (viewFd);
    close (pair[0]);
    int status = 0;
    waitpid (helper, &status, 0);
    return 0;
}
