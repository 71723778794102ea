// brevant-helper-tap: stands in a plug-in bundle in place of the page helper and runs the real
// helper behind itself, relaying the channel between the plug-in's view and the helper byte for
// byte while writing one line per message to a log, so that a test sees what a plug-in sends its
// page and what the page asks for, in the real host, without changing the plug-in.
//
// Usage (as the view starts its helper): brevant-helper-tap --fd <socket fd> --parent <owner pid>
// Environment: BREVANT_HELPER_TAP_REAL, the real helper's path; BREVANT_HELPER_TAP_LOG, the log;
// BREVANT_HELPER_TAP_PAYLOADS, optional, names of events (separated by ",") whose payloads are
// logged whole; BREVANT_HELPER_TAP_HOLD, optional, a file: once the view has closed the channel, the
// tap waits until that file exists before it ends the helper's channel, as a helper that takes its
// time writing its storage does.
//
// Log lines: "<monotonic ms> <direction> <type> <detail>", direction "out" (view to page) or "in"
// (page to view); at the end "<ms> end view" when the view closed the channel (or "end helper" when
// the helper did), then "<ms> end reaped" once the helper has ended and been reaped. Details: an "emit" gives the event's name, then "hist" when its payload carries
// a history, or, for an event named in BREVANT_HELPER_TAP_PAYLOADS, its payload's JSON text; a
// "resource" request its path; a "resource" answer its status; a "message" the first bridge
// function name ("bc_...") it mentions.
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
std::string payloadEvents;   // ",name,name,": the events whose payloads are logged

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

void appendUtf8 (std::string& out, unsigned long c)
{
    if (c < 0x80)
        out += (char) c;
    else if (c < 0x800)
        out += { (char) (0xc0 | (c >> 6)), (char) (0x80 | (c & 0x3f)) };
    else if (c < 0x10000)
        out += { (char) (0xe0 | (c >> 12)), (char) (0x80 | ((c >> 6) & 0x3f)), (char) (0x80 | (c & 0x3f)) };
    else
        out += { (char) (0xf0 | (c >> 18)), (char) (0x80 | ((c >> 12) & 0x3f)), (char) (0x80 | ((c >> 6) & 0x3f)),
                 (char) (0x80 | (c & 0x3f)) };
}

/** The string value of "key" with its escapes undone (on one line), or empty. */
std::string stringField (const std::string& json, const char* key)
{
    const std::string marker = std::string ("\"") + key + "\":\"";
    const auto at = json.find (marker);

    if (at == std::string::npos)
        return {};

    std::string out;
    for (auto i = at + marker.size(); i < json.size() && json[i] != '"'; ++i)
    {
        if (json[i] != '\\' || i + 1 >= json.size())
        {
            out += json[i];
            continue;
        }

        const char e = json[++i];
        if (e == 'u' && i + 4 < json.size())
        {
            unsigned long c = std::strtoul (json.substr (i + 1, 4).c_str(), nullptr, 16);
            i += 4;
            if (c >= 0xd800 && c < 0xdc00 && i + 6 < json.size() && json[i + 1] == '\\' && json[i + 2] == 'u')
            {
                const auto low = std::strtoul (json.substr (i + 3, 4).c_str(), nullptr, 16);
                c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
                i += 6;
            }
            appendUtf8 (out, c);
        }
        else
        {
            out += e == 'n' || e == 'r' || e == 't' || e == 'b' || e == 'f' ? ' ' : e;
        }
    }

    return out;
}

std::string bridgeName (const std::string& json)
{
    const auto at = json.find ("bc_");

    if (at == std::string::npos)
        return "-";

    const auto end = json.find_first_not_of ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_", at);
    return json.substr (at, end - at);
}

void logLine (const std::string& text)
{
    char stamp[64];
    std::snprintf (stamp, sizeof stamp, "%.3f ", monotonicMs());
    const auto line = stamp + text + "\n";

    if (logFd >= 0)
        (void) ! write (logFd, line.data(), line.size());
}

void logFrame (const char* direction, const webhost::Frame& frame)
{
    const auto type = field (frame.json, "type");
    std::string detail;

    if (type == "emit")
    {
        const auto name = field (frame.json, "name");
        if (payloadEvents.find ("," + name + ",") != std::string::npos)
            detail = name + " " + stringField (frame.json, "json");
        else
            detail = name + (frame.json.find ("\\\"hist\\\":") != std::string::npos ? " hist" : "");
    }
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

    if (const char* events = std::getenv ("BREVANT_HELPER_TAP_PAYLOADS"))
        payloadEvents = "," + std::string (events) + ",";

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

    const char* endedSide = "view";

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
                endedSide = side == 0 ? "view" : "helper";
                continue;
            }

            frames.clear();
            (side == 0 ? outDecoder : inDecoder).feed (buffer, (std::size_t) n, frames);

            for (const auto& f : frames)
                logFrame (side == 0 ? "out" : "in", f);

            if (! writeAll (fds[1 - side].fd, buffer, (std::size_t) n))
            {
                ended = true;
                endedSide = side == 0 ? "helper" : "view";
            }
        }

        if (ended)
            break;
    }

    // Either side ended: end the other, then reap the helper.
    logLine (std::string ("end ") + endedSide);
    close (viewFd);

    if (const char* hold = std::getenv ("BREVANT_HELPER_TAP_HOLD"))
        while (access (hold, F_OK) != 0)
            usleep (10000);

    close (pair[0]);
    int status = 0;
    waitpid (helper, &status, 0);
    logLine ("end reaped");
    return 0;
}
