#pragma once

#include <cstdint>

namespace btp
{

/**
    Bytes this process can still fill without the system running out: the kernel's estimate of memory
    available to new work (MemAvailable), and no more than the room left under the memory limit of the
    process's control group, when it has one. Linux overcommits, so an allocation far beyond this
    succeeds and the process is killed later while it fills the memory; asking first is the only
    protection. When neither can be read, the free physical memory. Any thread; reads a few small
    files, allocates.
*/
std::uint64_t availableMemoryBytes();

/** The machine's physical memory in bytes (0 when it cannot be read). Any thread. */
std::uint64_t physicalMemoryBytes() noexcept;

} // namespace btp
