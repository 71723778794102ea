#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sorapp::handoff
{

/** A second launch's files as they cross the per-user socket: an 8-byte header (the magic "BSo1"
    and the payload length, 32-bit little-endian), then every path's bytes followed by a NUL.
    Paths are absolute, so the receiver never resolves anything against its own working folder.
    The bytes are the file system's: a name need not be valid UTF-8.

    The exchange: the launch sends the message; the running instance answers acknowledgement once
    it has the whole message and found it valid; the launch answers commit, and only then does the
    running instance take the files. A launch that gets no acknowledgement in time sends no commit
    and runs on its own: its files are never taken twice. */
constexpr std::size_t headerBytes = 8;

/** Largest payload accepted. Above the kernel's default limit for a whole command line (2 MiB),
    so any list of files a launch could be given fits; a bigger claim is refused unread. */
constexpr std::uint32_t maxPayloadBytes = 4u * 1024u * 1024u;

/** The byte the receiver answers once it has the whole, valid message. */
constexpr std::byte acknowledgement { 0x06 };

/** The byte the launch answers to the acknowledgement: the files are the receiver's now. */
constexpr std::byte commit { 0x04 };

/** Header plus payload for these files. Files with an empty path, or whose absolute path would
    push the payload past maxPayloadBytes, are left out, and counted in droppedCount when it is
    given. Allocates. */
std::vector<std::byte> encode (const juce::Array<juce::File>& files, int* droppedCount = nullptr);

/** The payload length a header announces; no value for a wrong magic or a length above
    maxPayloadBytes. */
std::optional<std::uint32_t> readHeader (const std::array<std::byte, headerBytes>& header);

/** The files of a payload; no value unless every path is non-empty, absolute, NUL-terminated and
    one JUCE's strings can hold (juceCanHoldPath). The paths' bytes are kept exactly (valid UTF-8
    or not). Never trusts the bytes beyond size. Allocates. */
std::optional<juce::Array<juce::File>> decodePayload (const std::byte* data, std::size_t size);

} // namespace sorapp::handoff
