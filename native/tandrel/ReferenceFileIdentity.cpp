/*
 * Takes two fingerprints of a regular file. The first is a stamp from one stat call: device,
 * inode, size, and modification and status-change times in nanoseconds. The second is a 128-bit
 * MurmurHash3 digest of the file's whole contents, computed with libavutil. The digest reads
 * through a descriptor opened without blocking, in pieces of 1 MiB, and checks the stop flag
 * before each read. The descriptor and the hash context are released on every return path.
 */
#include "tandrel/ReferenceFileIdentity.h"

extern "C"
{
#include <libavutil/mem.h>
#include <libavutil/murmur3.h>
}

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace btp
{

namespace
{
    // Large enough that the system calls cost nothing beside the hashing, small enough to notice a stop
    // at once.
    constexpr std::size_t digestReadBytes = 1 << 20;

    std::int64_t nanoseconds (const timespec& t) noexcept
    {
        // Seconds are scaled to nanoseconds and the nanosecond part is added, so {2 s, 500 ns}
        // gives 2000000500. The cast comes before the multiply so the product is formed in 64
        // bits.
        return (std::int64_t) t.tv_sec * 1000000000 + (std::int64_t) t.tv_nsec;
    }

    // Closes the descriptor when the scope ends, so every early return closes it too. A failed
    // open (-1) is never closed, and copying is deleted so that it is closed only once.
    struct Descriptor
    {
        explicit Descriptor (int fd) noexcept : value (fd) {}
        ~Descriptor()
        {
            if (value >= 0)
                ::close (value);
        }
        Descriptor (const Descriptor&) = delete;
        Descriptor& operator= (const Descriptor&) = delete;

        const int value;
    };

    struct MurmurDeleter
    {
        void operator() (AVMurMur3* context) const noexcept { av_free (context); }
    };
}

std::optional<ReferenceFileStamp> ReferenceFileStamp::of (const juce::File& file)
{
    struct stat info {};
    // stat follows links. Anything that is not a regular file, such as a directory or a pipe,
    // gives no stamp.
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return std::nullopt;

    ReferenceFileStamp stamp;
    stamp.device = (std::uint64_t) info.st_dev;
    stamp.inode = (std::uint64_t) info.st_ino;
    stamp.sizeBytes = (std::int64_t) info.st_size;
    stamp.modifiedNs = nanoseconds (info.st_mtim);
    stamp.changedNs = nanoseconds (info.st_ctim);
    return stamp;
}

std::optional<ReferenceFileDigest> digestFile (const juce::File& file, const std::atomic<bool>& stop)
{
    // Not blocking: a pipe put where the file was would hold the pool's thread, and with it the
    // instance's destruction, until something writes into it.
    const Descriptor fd (::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    // fstat checks the very file that was opened, not whatever the path may name a moment later.
    if (fd.value < 0 || ::fstat (fd.value, &info) != 0 || ! S_ISREG (info.st_mode))
        return std::nullopt;

    const std::unique_ptr<AVMurMur3, MurmurDeleter> hash (av_murmur3_alloc());
    if (hash == nullptr)
        return std::nullopt;
    av_murmur3_init (hash.get());

    std::vector<std::uint8_t> block (digestReadBytes);
    for (;;)
    {
        if (stop.load (std::memory_order_relaxed))
            return std::nullopt;

        const auto count = ::read (fd.value, block.data(), block.size());
        // A read interrupted by a signal is retried, not treated as a failure.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::nullopt;
        // A count of 0 is end of file. An empty file is finalised without any update.
        if (count == 0)
            break;
        av_murmur3_update (hash.get(), block.data(), (std::size_t) count);
    }

    ReferenceFileDigest digest {};
    av_murmur3_final (hash.get(), digest.data());
    return digest;
}

} // namespace btp
