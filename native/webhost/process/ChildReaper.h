#pragma once

// Plain C++: the page host, the application and the JUCE-free test builds share it.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace webhost
{

/**
    Reaps children that nobody else waits for, on a thread of its own: no caller blocks on a child's
    exit, and no child is left a zombie.

    A child adopted with a deadline (a browser helper told to quit) is killed if it still runs by
    then. One adopted without (the desktop's opener, which may live as long as the browser it
    starts) runs as long as it likes. One adopted to finish (a browser helper writing its storage)
    has a deadline too, and holds a name (its storage folder) until it is reaped, so that the next
    user of what it writes can wait for it.

    Ending a reaper (its destructor) waits for the finishing children until each ends or is killed
    at its deadline, kills and reaps the other children with a deadline that still run, stops
    watching the rest (they are left running) and joins the thread: no thread of this code outlives
    it, and the end takes at most as long as the latest deadline of a finishing child.
    forThisModule's reaper ends when the binary holding this code exits or, for a plug-in, when the
    host unloads the module.
*/
class ChildReaper
{
public:
    ChildReaper();
    ~ChildReaper();

    ChildReaper (const ChildReaper&) = delete;
    ChildReaper& operator= (const ChildReaper&) = delete;

    /** The reaper of the binary holding this code (the application, or a plug-in module): its
        thread starts on first use and is joined when the binary exits or is unloaded. */
    static ChildReaper& forThisModule();

    /** Takes over reaping pid, a child of this process that no one else waits for, and returns at
        once. With killAfter, the child is killed (SIGKILL) if it still runs that long after this
        call, or when the reaper ends. Any thread; allocates; starts the thread on first use. */
    void adopt (pid_t pid, std::optional<std::chrono::milliseconds> killAfter);

    /** Takes over reaping pid, a child of this process finishing work that must not be lost, and
        returns at once. It is killed (SIGKILL) if it still runs killAfter after this call; until it
        is reaped, isHolding (holds) is true. Ending the reaper waits for it, up to that deadline,
        rather than killing it at once. Any thread; allocates; starts the thread on first use. */
    void adoptFinishing (pid_t pid, std::chrono::milliseconds killAfter, std::string holds);

    /** Whether a child adopted to finish with this name is not reaped yet. Any thread. */
    bool isHolding (const std::string& holds) const;

    /** Adopted children not reaped yet. Any thread. */
    std::size_t getNumWatched() const;

    /** The name of the reaper's thread (at most 15 characters, as the kernel keeps them). */
    static constexpr const char* threadName = "brevant-reaper";

private:
    using Clock = std::chrono::steady_clock;

    struct Child
    {
        pid_t pid = -1;
        int pidfd = -1; ///< -1 where the kernel has none; the thread then polls
        std::optional<Clock::time_point> deadline;
        bool killed = false;
        bool finishing = false; ///< the reaper's end waits for it until its deadline
        std::string holds;
    };

    void take (Child child, std::optional<std::chrono::milliseconds> killAfter);
    void run();
    void wake();
    static void kill (const Child&);
    static void finishNow (Child&);

    mutable std::mutex mutex;
    std::vector<Child> children; // guarded by mutex
    bool stopping = false;       // guarded by mutex
    int wakeFd = -1;
    std::thread thread;
};

} // namespace webhost
