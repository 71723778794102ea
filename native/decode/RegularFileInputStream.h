#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace sorapp
{

/** An unbuffered juce::InputStream over a regular file, and nothing else.

    The file type is checked on the opened descriptor, which is opened without blocking: a FIFO,
    socket or device that carries an audio file's name is refused at once instead of hanging the
    worker thread, even if it replaced a regular file after an earlier check. The length is taken
    when the file is opened.

    Reads use the stream's own position (pread), so the descriptor is never shared state. One
    thread uses a stream at a time.
*/
class RegularFileInputStream final : public juce::InputStream
{
public:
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

private:
    RegularFileInputStream (int descriptor, juce::int64 length) noexcept;

    int fd;
    juce::int64 totalLength;
    juce::int64 position = 0;
    bool readFellShort = false;
    bool readError = false;

    JUCE_DECLARE_NON_COPYABLE (RegularFileInputStream)
};

} // namespace sorapp
