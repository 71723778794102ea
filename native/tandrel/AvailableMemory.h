#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace btp
{

/**
    The memory figures of this process as the system states them, read from /proc/meminfo,
    /proc/self/cgroup and the control-group folders under /sys/fs/cgroup, all taken below a root folder:
    "/" on a running system, a fake tree in tests.

    Control groups: version 2 (the line "0::<path>", folders under /sys/fs/cgroup with memory.max and
    memory.current) and the memory controller of version 1 ("<n>:memory:<path>", folders under
    /sys/fs/cgroup/memory with memory.limit_in_bytes and memory.usage_in_bytes). A limit set on any
    group above the process's own binds it as well, so each folder from the process's group up to the
    hierarchy's root is read.

    Any thread; every call reads a few small files and allocates.
*/
class SystemMemory
{
public:
    /** Reads the files below `rootFolder` ("/" or empty for the running system). */
    explicit SystemMemory (std::string rootFolder = "/");

    /** MemTotal of /proc/meminfo in bytes; on the running system the kernel's page count when that
        file cannot be read; 0 when neither can. */
    std::uint64_t physicalBytes() const;

    /** The smallest memory limit on the process's control group and the groups above it, in bytes;
        nothing when no group has one ("max"). */
    std::optional<std::uint64_t> controlGroupLimitBytes() const;

    /** The memory this process may use: the smaller of the physical memory and the control-group
        limit. What the reference cache's budget and the host's margin are shares of. */
    std::uint64_t usableBytes() const;

    /**
        Bytes this process can still fill without the system running out: the kernel's estimate of
        memory available to new work (MemAvailable), and no more than the room left under any
        control-group limit that binds the process. Linux overcommits, so an allocation far beyond this
        succeeds and the process is killed later while it fills the memory; asking first is the only
        protection. When MemAvailable cannot be read, on the running system the free physical memory,
        else 0.
    */
    std::uint64_t availableBytes() const;

private:
    /** The path of a system file ("/proc/meminfo") below the root. */
    std::string path (const std::string& systemPath) const;

    /** The smallest limit and the least room under it over the process's control groups. */
    struct GroupFigures
    {
        std::optional<std::uint64_t> limit;
        std::optional<std::uint64_t> room;
    };
    GroupFigures readControlGroups() const;

    std::string root;   // without a trailing separator: empty for the running system
};

/** The system the reference loader reads: the running one, unless a test pointed it elsewhere. Any
    thread. */
SystemMemory systemMemory();

/** From now on systemMemory() reads below `rootFolder` ("/" for the running system again). For tests
    that show the loader a machine other than this one. Any thread. */
void readSystemMemoryBelow (const std::string& rootFolder);

/** systemMemory().availableBytes(). Any thread; reads a few small files, allocates. */
std::uint64_t availableMemoryBytes();

/** systemMemory().usableBytes(). Any thread; reads a few small files, allocates. */
std::uint64_t usableMemoryBytes();

/** systemMemory().physicalBytes(): the machine's memory, blind to any control-group limit (0 when it
    cannot be read). Any thread; reads a small file, allocates. */
std::uint64_t physicalMemoryBytes();

} // namespace btp
