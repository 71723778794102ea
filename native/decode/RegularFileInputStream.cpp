#include "RegularFileInputStream.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorapp
{

std::unique_ptr<RegularFileInputStream> RegularFileInputStream::open (const juce::File& file)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer forever.
    const int descriptor = ::open (file.getFullPathName().toRawUTF8(),
                                   O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);

    if (descriptor < 0)
        return nullptr;

    struct stat info {};

    if (::fstat (descriptor, &info) != 0 || ! S_ISREG (info.st_mode))
    {
        ::close (descriptor);
        return nullptr;
    }

    // Regular files ignore the flag, but reads should behave as ordinary blocking reads.
    const int flags = ::fcntl (descriptor, F_GETFL);

    if (flags >= 0)
        ::fcntl (descriptor, F_SETFL, flags & ~O_NONBLOCK);

    Identity identity;
    identity.device = (std::uint64_t) info.st_dev;
    identity.inode = (std::uint64_t) info.st_ino;
    identity.size = (std::int64_t) info.st_size;
    identity.modifiedNs = (std::int64_t) info.st_mtim.tv_sec * 1000000000 + (std::int64_t) info.st_mtim.tv_nsec;

    return std::unique_ptr<RegularFileInputStream> (new RegularFileInputStream (descriptor, identity));
}

RegularFileInputStream::RegularFileInputStream (int descriptor, Identity fileIdentity) noexcept
    : fd (descriptor), identity (fileIdentity), totalLength (fileIdentity.size)
{
}

RegularFileInputStream::~RegularFileInputStream()
{
    ::close (fd);
}

juce::int64 RegularFileInputStream::getTotalLength()
{
    return totalLength;
}

bool RegularFileInputStream::isExhausted()
{
    return position >= totalLength;
}

int RegularFileInputStream::read (void* destBuffer, int maxBytesToRead)
{
    if (maxBytesToRead <= 0)
        return 0;

    auto* dest = static_cast<char*> (destBuffer);
    int total = 0;

    while (total < maxBytesToRead)
    {
        const auto got = ::pread (fd, dest + total, (size_t) (maxBytesToRead - total),
                                  (off_t) (position + total));

        if (got > 0)
        {
            total += (int) got;
            continue;
        }

        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
            readError = true;
        else if (position + total < totalLength)
            totalLength = position + total; // the file was cut since it was opened

        break;
    }

    position += total;

    if (total < maxBytesToRead)
        readFellShort = true;

    return total;
}

juce::int64 RegularFileInputStream::getPosition()
{
    return position;
}

bool RegularFileInputStream::setPosition (juce::int64 newPosition)
{
    if (newPosition < 0)
        return false;

    position = newPosition;
    return true;
}

} // namespace sorapp
