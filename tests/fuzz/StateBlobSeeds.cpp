// Writes the state check's fuzz seeds into the folder given: every hand-made blob of the check's own
// tests (accepted states at each limit, refusals of every kind) that fits the fuzzer's input length,
// one file each. The blobs cut at every length are left out: the fuzzer makes those itself.

#include "HostileStateBlobs.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }

    constexpr std::size_t maxSeedBytes = 16384;   // the fuzz run's -max_len
    const std::filesystem::path folder (argv[1]);
    std::filesystem::create_directories (folder);
    int written = 0;

    for (const auto& blob : bplugtest::stateBlobCases())
    {
        if (blob.bytes.size() > maxSeedBytes || blob.label.rfind ("typical state cut", 0) == 0)
            continue;

        std::string fileName;

        for (const auto c : blob.label)
            fileName += (std::isalnum ((unsigned char) c) != 0) ? char (c) : '-';

        std::ofstream out (folder / fileName, std::ios::binary);
        out.write (reinterpret_cast<const char*> (blob.bytes.data()), std::streamsize (blob.bytes.size()));

        if (! out)
            return 1;

        ++written;
    }

    std::printf ("%d state seeds\n", written);
    return written > 0 ? 0 : 1;
}
