// Replays blobs through the state check's fuzz entry (check, then JUCE's own reader for what it accepts)
// in a process of its own, under an address-space and a CPU-time limit, so that a blob the check wrongly
// accepts crashes or starves this program rather than the test that starts it.
//
// Usage: state_blob_fuzz_replay <blob file> <extra address space in MiB> <CPU seconds>
// The blob file holds length-prefixed blobs (4 bytes little-endian, then the bytes). For each blob it
// prints "<index> <1 if accepted else 0> <CPU microseconds>" once the blob is done, and at the end
// "peak <largest growth of the address space over the start, in bytes>".

#include "plugin/StateBlobCheck.h"

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

namespace
{
    // A field of /proc/self/status in bytes ("VmSize", "VmPeak"), or -1.
    long long statusBytes (const std::string& field)
    {
        std::ifstream status ("/proc/self/status");
        std::string key;

        while (status >> key)
        {
            if (key == field + ":")
            {
                long long kib = -1;
                status >> kib;
                return kib * 1024;
            }

            status.ignore (1 << 20, '\n');
        }

        return -1;
    }

    long long cpuMicros()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    }
}

int main (int argc, char** argv)
{
    if (argc != 4)
        return 2;

    // Sized before reading, so that loading the blobs leaves no growth peak behind.
    std::ifstream file (argv[1], std::ios::binary | std::ios::ate);
    std::vector<std::uint8_t> all (std::size_t (file.tellg()));
    file.seekg (0);
    file.read (reinterpret_cast<char*> (all.data()), std::streamsize (all.size()));

    // JUCE's one-time set-up (its string pool, its empty string) happens before the limit is measured.
    LLVMFuzzerTestOneInput (reinterpret_cast<const std::uint8_t*> ("a\0\0\0"), 4);

    const auto start = statusBytes ("VmSize");
    const auto extraBytes = std::strtoll (argv[2], nullptr, 10) << 20;
    const auto cpuSeconds = rlim_t (std::strtoll (argv[3], nullptr, 10));
    const rlimit cpu { cpuSeconds, cpuSeconds };

    if (start < 0 || setrlimit (RLIMIT_CPU, &cpu) != 0)
        return 3;

    // AddressSanitizer maps its shadow memory as it goes and bounds allocations itself; an
    // address-space limit would only starve it.
   #if ! defined (__SANITIZE_ADDRESS__)
    const rlimit space { rlim_t (start + extraBytes), rlim_t (start + extraBytes) };

    if (setrlimit (RLIMIT_AS, &space) != 0)
        return 3;
   #else
    (void) extraBytes;
   #endif

    std::size_t pos = 0;

    for (int index = 0; pos + 4 <= all.size(); ++index)
    {
        std::uint32_t size = 0;

        for (int i = 3; i >= 0; --i)
            size = size << 8 | all[pos + std::size_t (i)];

        pos += 4;

        if (size > all.size() - pos)
            return 4;

        // A copy of exactly the blob's size, as a host hands it over.
        const std::vector<std::uint8_t> blob (all.begin() + std::ptrdiff_t (pos), all.begin() + std::ptrdiff_t (pos + size));
        const auto before = cpuMicros();
        LLVMFuzzerTestOneInput (blob.data(), blob.size());
        const auto used = cpuMicros() - before;

        std::printf ("%d %d %lld\n", index, bplug::checkStateBlob (blob.data(), blob.size()).isSafe() ? 1 : 0, used);
        std::fflush (stdout);
        pos += size;
    }

    std::printf ("peak %lld\n", statusBytes ("VmPeak") - start);
    return 0;
}
