// Stands in for the browser helper where a test needs a helper that misbehaves on cue. Speaks the
// helper's side of the channel (frames on the descriptor given by --fd); what it does comes from
// BREVANT_FAKE_HELPER:
//   deep               sends a 200 000-deep frame, then a page message nested as deep, then the
//                      page message {"eventId":"ping","payload":"after"}; waits for the end
//   exit-before-ready  ends without a word
//   crash-after-ready  says it is ready, then ends with a failure status
// BREVANT_FAKE_HELPER_LOG=<file> gets one line "<pid>" per start.

#include "FrameCodec.h"

#include <sys/socket.h>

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

    if (mode == "crash-after-ready")
    {
        sendFrame (fd, "{\"type\":\"ready\",\"plug\":0}");
        return 1;
    }

    return 0; // exit-before-ready
}
