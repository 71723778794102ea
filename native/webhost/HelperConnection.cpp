#include "HelperConnection.h"


#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace webhost
{

HelperConnection::HelperConnection (int socketIn, std::function<void (Frame&&)> onFrameIn, std::function<void()> onClosedIn)
    : socket (socketIn), onFrame (std::move (onFrameIn)), onClosed (std::move (onClosedIn))
{
    juce::LinuxEventLoop::registerFdCallback (socket, [this] (int) { readAvailable(); });
}

HelperConnection::~HelperConnection()
{
    *alive = false;

    if (std::exchange (open, false))
        juce::LinuxEventLoop::unregisterFdCallback (socket);
}

void HelperConnection::send (const juce::String& json, const std::string& body)
{
    if (! open || ! writable)
        return;

    const auto frame = encodeFrame (std::string_view (json.toRawUTF8(), json.getNumBytesAsUTF8()), body);

    // Too big for one frame: the channel stays usable, the message is lost (callers keep their
    // messages far below the limit; served files are answered "not found" instead).
    if (frame.empty())
        return;

    outgoing += frame;
    flush();
}

void HelperConnection::flush()
{
    while (open && writable && ! outgoing.empty())
    {
        const auto sent = ::send (socket, outgoing.data(), outgoing.size(), MSG_NOSIGNAL | MSG_DONTWAIT);

        if (sent > 0)
        {
            outgoing.erase (0, static_cast<std::size_t> (sent));
            continue;
        }

        if (sent < 0 && errno == EINTR)
            continue;

        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            startTimer (5);
            return;
        }

        // The helper is gone or going. What it wrote before it went (its last words: an error, or
        // that it was ready) is still to be read: the reading side ends the connection.
        writable = false;
        outgoing.clear();
        break;
    }

    stopTimer();
}

void HelperConnection::timerCallback()
{
    flush();
}

void HelperConnection::readAvailable()
{
    std::vector<Frame> frames;
    bool ended = false;
    char buffer[65536];

    for (;;)
    {
        const auto got = ::recv (socket, buffer, sizeof (buffer), MSG_DONTWAIT);

        if (got > 0)
        {
            if (decoder.feed (buffer, static_cast<std::size_t> (got), frames) != FrameDecoder::Status::ok)
            {
                ended = true;
                break;
            }

            continue;
        }

        if (got < 0 && errno == EINTR)
            continue;

        ended = ! (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
        break;
    }

    const std::weak_ptr<bool> life = alive;

    for (auto& frame : frames)
    {
        onFrame (std::move (frame));

        if (life.expired())
            return;
    }

    if (ended)
        close();
}

void HelperConnection::close()
{
    if (! std::exchange (open, false))
        return;

    stopTimer();
    juce::LinuxEventLoop::unregisterFdCallback (socket);
    outgoing.clear();

    if (onClosed)
        onClosed();
}

} // namespace webhost
