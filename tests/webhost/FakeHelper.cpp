// Stands in for the browser helper where a test needs a helper that misbehaves on cue. Speaks the
// helper's side of the channel (frames on the descriptor given by --fd); what it does comes from
// BREVANT_FAKE_HELPER:
//   deep               sends a 200 000-deep frame, then a page message nested as deep, then the
//                      page message {"eventId":"ping","payload":"after"}; waits for the end
//   exit-before-ready  ends without a word
//   crash-after-ready  says it is ready, then ends with a failure status
//   storage            keeps a page's storage as the real helper does, taking its time: reads the
//                      file "kept" in the data folder its settings name and sends it as the page
//                      message {"eventId":"kept","payload":<its text>}; when its owner closes the
//                      channel, waits until the file BREVANT_FAKE_HELPER_RELEASE exists, then
//                      writes its pid to "kept" and ends
//   deaf               never answers the close: ignores SIGTERM and the channel's end, and ends
//                      only once the file BREVANT_FAKE_HELPER_RELEASE exists
// BREVANT_FAKE_HELPER_LOG=<file> gets one line "<pid>" per start.

#include "FrameCodec.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
void sendFrame (int fd, const std::string& json)
{
    const auto frame = webhost::encodeFrame (json);

    for (std::size_t sent = 0; sent < frame.size();)
    {
        const auto n = ::send (fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);

        if (n <= 0)
            return;

        sent += static_cast<std::size_t> (n);
    }
}

std::string jsonStringOf (const std::string& text)
{
    std::string out = "\"";

    for (const char c : text)
        out += (c == '"' || c == '\\') ? std::string ("\\") + c : std::string (1, c);

    return out + "\"";
}

void waitForTheEnd (int fd)
{
    char buffer[4096];

    while (::read (fd, buffer, sizeof (buffer)) > 0) {}
}

/** The first frame (the owner's settings), read whole. */
std::string readSettings (int fd)
{
    webhost::FrameDecoder decoder;
    std::vector<webhost::Frame> frames;
    char buffer[4096];

    while (frames.empty())
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));

        if (n <= 0 || decoder.feed (buffer, static_cast<std::size_t> (n), frames) != webhost::FrameDecoder::Status::ok)
            return {};
    }

    return frames.front().json;
}

/** A string field of the settings (no escapes: test paths have none). */
std::string stringField (const std::string& json, const std::string& key)
{
    const auto marker = "\"" + key + "\":\"";
    const auto at = json.find (marker);

    if (at == std::string::npos)
        return {};

    const auto start = at + marker.size();
    return json.substr (start, json.find ('"', start) - start);
}

void waitForRelease()
{
    const char* release = std::getenv ("BREVANT_FAKE_HELPER_RELEASE");

    while (release != nullptr && ::access (release, F_OK) != 0)
        ::usleep (10000);
}
}

int main (int argc, char** argv)
{
    int fd = -1;

    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp (argv[i], "--fd") == 0)
            fd = std::atoi (argv[i + 1]);

    if (const char* log = std::getenv ("BREVANT_FAKE_HELPER_LOG"))
        std::ofstream (log, std::ios::app) << getpid() << "\n";

    const std::string mode = std::getenv ("BREVANT_FAKE_HELPER") != nullptr ? std::getenv ("BREVANT_FAKE_HELPER") : "";
    constexpr int depth = 200000;

    if (mode == "deep")
    {
        sendFrame (fd, std::string (depth, '[') + std::string (depth, ']'));
        const auto deepMessage = "{\"eventId\":\"ping\",\"payload\":" + std::string (depth, '[') + std::string (depth, ']') + "}";
        sendFrame (fd, "{\"type\":\"message\",\"json\":" + jsonStringOf (deepMessage) + "}");
        sendFrame (fd, "{\"type\":\"message\",\"json\":" + jsonStringOf ("{\"eventId\":\"ping\",\"payload\":\"after\"}") + "}");
        waitForTheEnd (fd);
        return 0;
    }

    if (mode == "storage")
    {
        const auto folder = stringField (readSettings (fd), "dataFolder");
        ::mkdir (folder.c_str(), 0700);
        const auto kept = folder + "/kept";
        std::string before;
        std::getline (std::ifstream (kept), before);
        sendFrame (fd, "{\"type\":\"message\",\"json\":" + jsonStringOf ("{\"eventId\":\"kept\",\"payload\":\"" + before + "\"}") + "}");

        waitForTheEnd (fd);
        waitForRelease();
        std::ofstream (kept) << getpid() << "\n";
        return 0;
    }

    if (mode == "deaf")
    {
        std::signal (SIGTERM, SIG_IGN);
        waitForRelease();
        return 0;
    }

    if (mode == "crash-after-ready")
    {
        sendFrame (fd, "{\"type\":\"ready\",\"plug\":0}");
        return 1;
    }

    return 0; // exit-before-ready
}
