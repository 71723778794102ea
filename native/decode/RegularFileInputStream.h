#pragma once

#include <juce_core/juce_core.h>

#include <compare>
#include <cstdint>
#include <memory>

namespace sorapp
{

/** An unbuffered juce::InputStream over a regular file, and nothing else.

    The file type is checked on the opened descriptor, which is opened without blocking: a FIFO,
    socket or device that carries an audio file's name is refused at once instead of hanging the
    worker thread, even if it replaced a regular file after an earlier check. The length is taken
    when the file is opened, and lowered when a read finds that the file has been cut since (so
    readers that scan for data until the stream is exhausted stop).

    Reads use the stream's own position (pread), so the descriptor is never shared state. One
    thread uses a stream at a time.
*/
class RegularFileInputStream final : public juce::InputStream
{
public:
    /** What tells one version of a file from another: the same device, inode, size and
        modification time (to the nanosecond) mean the same content for all practical purposes. */
    struct Identity
    {
        std::uint64_t device = 0, inode = 0;
        std::int64_t size = 0, modifiedNs = 0;

        auto operator<=> (const Identity&) const = default;
    };

    /** Opens the file read-only. Returns nullptr when it cannot be opened or is not a regular
        file (after following symbolic links). Any thread; allocates the stream. */
    static std::unique_ptr<RegularFileInputStream> open (const juce::File& file);

    ~RegularFileInputStream() override;

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    /** Reads up to maxBytesToRead bytes; fewer only at the end of the file or on an I/O error. */
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override;
    /** Any position from 0 up is accepted; reads beyond the end return nothing. */
    bool setPosition (juce::int64 newPosition) override;

    /** True once a read returned fewer bytes than asked for, because the file ended or failed. */
    bool hasReadFallenShort() const noexcept { return readFellShort; }
    /** Forgets earlier short reads, before a read whose shortfall matters. */
    void clearShortReadFlag() noexcept { readFellShort = false; }
    /** True once the operating system reported a read error (not merely the end of the file). */
    bool hasReadError() const noexcept { return readError; }

    /** The file as it was when opened. */
    const Identity& getIdentity() const noexcept { return identity; }

private:
    RegularFileInputStream (int descriptor, Identity fileIdentity) noexcept;

    int fd;
    Identity identity;
    juce::int64 totalLength;
    juce::int64 position = 0;
    bool readFellShort = false;
    bool readError = false;

    JUCE_DECLARE_NON_COPYABLE (RegularFileInputStream)
};

} // namespace sorapp
