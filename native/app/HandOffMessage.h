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
    and the payload length, 32-bit little-endian), then every path as UTF-8 followed by a NUL.
    Paths are absolute, so the receiver never resolves anything against its own working folder. */
constexpr std::size_t headerBytes = 8;

/** Largest payload accepted. Above the kernel's default limit for a whole command line (2 MiB),
    so any list of files a launch could be given fits; a bigger claim is refused unread. */
constexpr std::uint32_t maxPayloadBytes = 4u * 1024u * 1024u;

/** The byte the receiver answers once it has taken the message. */
constexpr std::byte acknowledgement { 0x06 };

/** Header plus payload for these files. Files whose absolute path would push the payload past
    maxPayloadBytes are left out, and counted in droppedCount when it is given. Allocates. */
std::vector<std::byte> encode (const juce::Array<juce::File>& files, int* droppedCount = nullptr);

/** The payload length a header announces; no value for a wrong magic or a length above
    maxPayloadBytes. */
std::optional<std::uint32_t> readHeader (const std::array<std::byte, headerBytes>& header);

/** The files of a payload; no value unless every path is valid UTF-8, non-empty, absolute, free
    of "." and ".." segments and NUL-terminated. Never trusts the bytes beyond size. Allocates. */
std::optional<juce::Array<juce::File>> decodePayload (const std::byte* data, std::size_t size);

} // namespace sorapp::handoff
