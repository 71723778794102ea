/*
 * Reports memory figures for the process from /proc/meminfo and the control-group files below a
 * chosen root folder. It falls back to sysconf page counts only when the root is the running
 * system. readControlGroups reads each memory line of /proc/self/cgroup and walks every folder
 * from the process's group up to the hierarchy root. It keeps the smallest limit and the least
 * room left under any limit. The free functions build a SystemMemory from a root string that a
 * mutex guards, so tests can swap that root from any thread.
 */
#include "tandrel/AvailableMemory.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unistd.h>

namespace btp
{

namespace
{
    // Version 1 states "no limit" as the largest page-aligned signed 64-bit count; nothing real comes
    // near it.
    constexpr std::uint64_t noLimitFromHere = std::uint64_t { 1 } << 62;

    /** The number a text file starts with; nothing when it holds none (as "max" for no limit). */
    std::optional<std::uint64_t> readNumber (const std::string& path)
    {
        std::ifstream in (path);
        std::uint64_t value = 0;
        // Extraction fails on text such as "max" or on an unreadable file, which gives nothing
        // rather than 0.
        if (in >> value)
            return value;
        return std::nullopt;
    }

    /** A field of a meminfo file ("MemTotal:"), in bytes. */
    std::optional<std::uint64_t> meminfoField (const std::string& path, const std::string& field)
    {
        std::ifstream in (path);
        std::string key;
        std::uint64_t kibibytes = 0;
        std::string unit;
        // Each line is read as a key and a count, and getline consumes the rest (the "kB" unit) so
        // the next key starts on the next line. The loop stops at the first line that does not fit
        // this shape.
        while (in >> key >> kibibytes)
        {
            std::getline (in, unit);
            if (key == field)
                return kibibytes * 1024;
        }
        return std::nullopt;
    }

    std::uint64_t pagesInBytes (int which) noexcept
    {
        const long pages = sysconf (which);
        const long pageSize = sysconf (_SC_PAGESIZE);
        // Gives zero when sysconf reports -1 or zero for either count, so a negative value is
        // never multiplied.
        return pages > 0 && pageSize > 0 ? (std::uint64_t) pages * (std::uint64_t) pageSize : 0;
    }

    std::optional<std::uint64_t> smaller (std::optional<std::uint64_t> a, std::optional<std::uint64_t> b)
    {
        if (a && b)
            return std::min (*a, *b);
        return a ? a : b;
    }

    /** Whether a line's controller list of /proc/self/cgroup ("cpu,memory") names the memory controller. */
    bool namesMemory (const std::string& controllers)
    {
        std::istringstream in (controllers);
        std::string name;
        while (std::getline (in, name, ','))
            if (name == "memory")
                return true;
        return false;
    }

    std::mutex rootMutex;
    std::string rootForLoader = "/";   // guarded by rootMutex
}

SystemMemory::SystemMemory (std::string rootFolder) : root (std::move (rootFolder))
{
    // "/" becomes empty, so path() gives "/proc/meminfo" on the running system; "/tmp/fake/"
    // becomes "/tmp/fake".
    while (! root.empty() && root.back() == '/')
        root.pop_back();
}

std::string SystemMemory::path (const std::string& systemPath) const
{
    return root + systemPath;
}

std::uint64_t SystemMemory::physicalBytes() const
{
    if (const auto total = meminfoField (path ("/proc/meminfo"), "MemTotal:"))
        return *total;
    // With another root, the page counts would describe this machine rather than the tree below
    // the root, so 0 is returned instead.
    return root.empty() ? pagesInBytes (_SC_PHYS_PAGES) : 0;
}

SystemMemory::GroupFigures SystemMemory::readControlGroups() const
{
    GroupFigures figures;
    std::ifstream in (path ("/proc/self/cgroup"));
    std::string line;
    while (std::getline (in, line))
    {
        // "<hierarchy id>:<controllers>:<path of the group>"
        const auto first = line.find (':');
        const auto second = first == std::string::npos ? first : line.find (':', first + 1);
        if (second == std::string::npos)
            continue;

        const auto controllers = line.substr (first + 1, second - first - 1);
        auto group = line.substr (second + 1);
        // A version 2 line has hierarchy id 0 and an empty controller list, as in
        // "0::/user.slice".
        const bool version2 = line.compare (0, first, "0") == 0 && controllers.empty();
        if (! version2 && ! namesMemory (controllers))
            continue;

        const std::string mount = path (version2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory");
        const std::string limitName = version2 ? "/memory.max" : "/memory.limit_in_bytes";
        const std::string usageName = version2 ? "/memory.current" : "/memory.usage_in_bytes";
        for (;;)
        {
            while (! group.empty() && group.back() == '/')
                group.pop_back();

            // Example: group "/a/b" reads mount+"/a/b", then mount+"/a", then the mount itself,
            // where the loop ends.
            const std::string folder = mount + group;
            const auto limit = readNumber (folder + limitName);
            if (limit && *limit < noLimitFromHere)
            {
                figures.limit = smaller (figures.limit, limit);
                const auto used = readNumber (folder + usageName).value_or (0);
                // Room is the limit minus the usage, clamped to 0 once usage passes the limit. A
                // missing usage file counts as 0 used, so the room then equals the limit.
                figures.room = smaller (figures.room, *limit > used ? *limit - used : 0);
            }

            if (group.empty())
                break;
            const auto slash = group.rfind ('/');
            // With no slash left the whole name goes, so the next pass reads the mount folder
            // itself.
            group.erase (slash == std::string::npos ? 0 : slash);
        }
    }
    return figures;
}

std::optional<std::uint64_t> SystemMemory::controlGroupLimitBytes() const
{
    return readControlGroups().limit;
}

std::uint64_t SystemMemory::usableBytes() const
{
    const auto physical = physicalBytes();
    const auto limit = controlGroupLimitBytes();
    return limit ? std::min (physical, *limit) : physical;
}

std::uint64_t SystemMemory::availableBytes() const
{
    auto available = meminfoField (path ("/proc/meminfo"), "MemAvailable:");
    if (! available)
        available = root.empty() ? pagesInBytes (_SC_AVPHYS_PAGES) : 0;

    // Only the least room caps the result here; the limit half of the figures is not used.
    if (const auto room = readControlGroups().room)
        return std::min (*available, *room);
    return *available;
}

SystemMemory systemMemory()
{
    // The root string is copied under the lock, so a concurrent readSystemMemoryBelow never
    // changes it mid-copy.
    const std::scoped_lock lock (rootMutex);
    return SystemMemory (rootForLoader);
}

void readSystemMemoryBelow (const std::string& rootFolder)
{
    const std::scoped_lock lock (rootMutex);
    rootForLoader = rootFolder;
}

std::uint64_t availableMemoryBytes()
{
    return systemMemory().availableBytes();
}

std::uint64_t usableMemoryBytes()
{
    return systemMemory().usableBytes();
}

std::uint64_t physicalMemoryBytes()
{
    return systemMemory().physicalBytes();
}

} // namespace btp
