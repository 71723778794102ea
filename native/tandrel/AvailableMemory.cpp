#include "tandrel/AvailableMemory.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace btp
{

namespace
{
    /** The number a text file starts with; nothing when it holds none (as "max" for no limit). */
    std::optional<std::uint64_t> readNumber (const std::string& path)
    {
        std::ifstream in (path);
        std::uint64_t value = 0;
        if (in >> value)
            return value;
        return std::nullopt;
    }

    /** MemAvailable of /proc/meminfo, in bytes. */
    std::optional<std::uint64_t> kernelAvailable()
    {
        std::ifstream in ("/proc/meminfo");
        std::string key;
        std::uint64_t kibibytes = 0;
        std::string unit;
        while (in >> key >> kibibytes)
        {
            std::getline (in, unit);
            if (key == "MemAvailable:")
                return kibibytes * 1024;
        }
        return std::nullopt;
    }

    /** Room under a limit whose files hold the limit and the use, in bytes. */
    std::optional<std::uint64_t> room (const std::string& limitFile, const std::string& usageFile)
    {
        const auto limit = readNumber (limitFile);
        const auto used = readNumber (usageFile);
        if (! limit || ! used)
            return std::nullopt;
        return *limit > *used ? *limit - *used : 0;
    }

    /** Room under the memory limit of this process's control group, in bytes: version 2 (the line
        "0::<path>") or the memory controller of version 1 ("<n>:memory:<path>"). */
    std::optional<std::uint64_t> controlGroupRoom()
    {
        std::ifstream in ("/proc/self/cgroup");
        std::string line;
        std::optional<std::uint64_t> smallest;
        while (std::getline (in, line))
        {
            std::optional<std::uint64_t> found;
            if (line.rfind ("0::", 0) == 0)
            {
                const std::string folder = "/sys/fs/cgroup" + line.substr (3);
                found = room (folder + "/memory.max", folder + "/memory.current");
            }
            else if (const auto at = line.find (":memory:"); at != std::string::npos)
            {
                const std::string folder = "/sys/fs/cgroup/memory" + line.substr (at + 8);
                found = room (folder + "/memory.limit_in_bytes", folder + "/memory.usage_in_bytes");
            }

            if (found)
                smallest = smallest ? std::min (*smallest, *found) : *found;
        }
        return smallest;
    }
}

std::uint64_t physicalMemoryBytes() noexcept
{
    const long pages = sysconf (_SC_PHYS_PAGES);
    const long pageSize = sysconf (_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? (std::uint64_t) pages * (std::uint64_t) pageSize : 0;
}

std::uint64_t availableMemoryBytes()
{
    auto available = kernelAvailable();
    if (! available)
    {
        const long pages = sysconf (_SC_AVPHYS_PAGES);
        const long pageSize = sysconf (_SC_PAGESIZE);
        available = pages > 0 && pageSize > 0 ? (std::uint64_t) pages * (std::uint64_t) pageSize : 0;
    }

    if (const auto room = controlGroupRoom())
        return std::min (*available, *room);
    return *available;
}

} // namespace btp
