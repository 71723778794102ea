#pragma once
// A host's processing thread for the concurrency tests: one block after another until stopped.

#include <atomic>
#include <functional>
#include <thread>

namespace bmtest
{

/** Runs `block` over and over on a thread of its own, counting the runs, until stopped. */
class BlockLoop
{
public:
    explicit BlockLoop (std::function<void (int index)> block)
        : thread ([this, block = std::move (block)]
                  {
                      while (! stopping.load())
                          block (blocks.fetch_add (1));
                  })
    {
    }

    ~BlockLoop() { stop (0); }

    /** Stops after at least `atLeast` more blocks have begun, and joins. */
    void stop (int atLeast = 1)
    {
        if (! thread.joinable())
            return;
        const int target = blocks.load() + atLeast;
        while (blocks.load() < target)
            std::this_thread::yield();
        stopping.store (true);
        thread.join();
    }

private:
    std::atomic<bool> stopping { false };
    std::atomic<int> blocks { 0 };
    std::thread thread;
};

} // namespace bmtest
