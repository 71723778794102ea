#pragma once

// Plain C++ only: the browser helper process (which never links JUCE) shares this file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace webhost
{

/** One message on the channel between a view and its browser helper: a JSON text, and a binary
    body for the messages that carry file bytes (served resources). */
struct Frame
{
    std::string json;
    std::string body;
};

/** Largest frame payload either side accepts, in bytes. A larger length prefix means a broken or
    hostile peer; the channel is then closed rather than the memory reserved. */
static constexpr std::uint32_t maxFramePayloadBytes = 64u * 1024u * 1024u;

/** Largest page message (the JSON text a page posts to its native side), in bytes: the helper
    drops longer ones and the owner never parses them. Pages send arguments and settings, far less. */
static constexpr std::size_t maxPageMessageBytes = 1024u * 1024u;

/** The wire form of a frame: payload length (4 bytes, big-endian), JSON length (4 bytes,
    big-endian), the JSON bytes, the body bytes; payload length = 4 + JSON length + body length.
    Returns an empty string when the payload would exceed maxFramePayloadBytes.
    Any thread; allocates. */
std::string encodeFrame (std::string_view json, std::string_view body = {});

/** Reassembles frames from a byte stream that may split or merge them arbitrarily. Not thread
    safe: one reader. Allocates while buffering. */
class FrameDecoder
{
public:
    enum class Status
    {
        ok,        ///< every complete frame so far was appended; a partial one may be buffered
        oversized, ///< a length prefix above maxFramePayloadBytes: the stream is unusable
        malformed  ///< a JSON length that does not fit its payload: the stream is unusable
    };

    /** Appends every frame completed by these bytes to out, in stream order. Once a call has
        returned an error, every later call returns it again and appends nothing. */
    Status feed (const void* data, std::size_t size, std::vector<Frame>& out);

    /** Bytes buffered of a frame not yet complete. */
    std::size_t pendingBytes() const noexcept { return buffer.size() - readPosition; }

private:
    std::string buffer;
    std::size_t readPosition = 0;
    Status status = Status::ok;
};

} // namespace webhost
