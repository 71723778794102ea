#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

namespace btp
{

/**
    What the file system says of a file at one moment. Two equal stamps of one path are the same file,
    unwritten in between as far as the file system can tell: a write moves the modification time, and any
    write or touch moves the status-change time, which no program can set back (a bounce that restores
    the old modification time still moves it). A file replaced by another (written beside it and renamed
    over it) has another inode.
*/
struct ReferenceFileStamp
{
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t sizeBytes = 0;
    std::int64_t modifiedNs = 0;   ///< modification time, nanoseconds since 1970
    std::int64_t changedNs = 0;    ///< status-change time, nanoseconds since 1970

    bool operator== (const ReferenceFileStamp&) const = default;

    /** The stamp of the file `file` names (following links); nothing when that is not a regular file
        or cannot be examined. Any thread; one system call, no allocation. */
    static std::optional<ReferenceFileStamp> of (const juce::File& file);
};

/** A 128-bit digest of a file's bytes (MurmurHash3): equal for equal content. */
using ReferenceFileDigest = std::array<std::uint8_t, 16>;

/** The digest of the bytes of `file`, read in pieces with a look at `stop` after each; nothing when it
    is not a regular file, cannot be read, or `stop` was raised. Pool thread (never the message thread: it reads the whole
    file); allocates a read buffer. */
std::optional<ReferenceFileDigest> digestFile (const juce::File& file, const std::atomic<bool>& stop);

/**
    The file a cached reference was decoded from: the stamp taken before it was read, and the digest of
    the bytes that were decoded, when the file held still throughout (the stamp after equal to the one
    before; otherwise no digest, and a later check decodes again).

    A load asked for a cached path whose file's stamp equals `stamp` is a cache hit at once. A stamp
    that differs (a touch, a copy of the same file, a bounce) sends the check to the pool thread: equal
    size and digest, and the cached reference is kept; anything else is decoded again.
*/
struct ReferenceFileIdentity
{
    std::optional<ReferenceFileStamp> stamp;
    std::optional<ReferenceFileDigest> digest;

    /** Whether a file with this stamp is surely the one decoded, without reading it. Any thread. */
    bool matches (const std::optional<ReferenceFileStamp>& now) const noexcept { return stamp && now && *stamp == *now; }
};

} // namespace btp
