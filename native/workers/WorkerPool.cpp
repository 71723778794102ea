#include "workers/WorkerPool.h"

#include <algorithm>
#include <cassert>
#include <pthread.h>
#include <system_error>

namespace bwork
{

WorkerPool::WorkerPool (int numThreads, const std::string& threadName)
{
    // The kernel keeps 15 characters of a thread's name and refuses a longer one.
    const auto name = threadName.substr (0, 15);
    const auto count = std::max (1, numThreads);
    threads.reserve ((std::size_t) count);

    for (int i = 0; i < count; ++i)
    {
        try
        {
            threads.emplace_back ([this] { runJobs(); });
            pthread_setname_np (threads.back().native_handle(), name.c_str());
        }
        catch (const std::system_error&)
        {
            break;
        }
    }
}

WorkerPool::~WorkerPool()
{
    stop();
}

bool WorkerPool::enqueue (std::unique_ptr<Job> job)
{
    {
        const std::lock_guard lock (mutex);

        if (! stopRequested.load (std::memory_order_relaxed))
        {
            queue.push_back (std::move (job));
            jobAvailable.notify_one();
            return true;
        }
    }

    // Destroyed outside the lock: a job's captures may take locks of their own on the way out.
    job.reset();
    return false;
}

int WorkerPool::getNumJobs() const
{
    const std::lock_guard lock (mutex);
    return (int) queue.size() + numRunning;
}

void WorkerPool::stop()
{
    std::deque<std::unique_ptr<Job>> dropped;

    {
        const std::lock_guard lock (mutex);
        stopRequested.store (true, std::memory_order_release);
        dropped.swap (queue);
    }

    jobAvailable.notify_all();
    dropped.clear();

    const std::lock_guard lock (joinMutex);

    for (auto& thread : threads)
    {
        assert (thread.get_id() != std::this_thread::get_id() && "a job cannot stop its own pool");

        if (thread.joinable())
            thread.join();
    }

    threads.clear();
}

void WorkerPool::runJobs()
{
    for (;;)
    {
        std::unique_ptr<Job> job;

        {
            std::unique_lock lock (mutex);
            jobAvailable.wait (lock, [this] { return stopRequested.load (std::memory_order_relaxed) || ! queue.empty(); });

            if (stopRequested.load (std::memory_order_relaxed))
                return;

            job = std::move (queue.front());
            queue.pop_front();
            ++numRunning;
        }

        job->run (stopRequested);
        job.reset();

        const std::lock_guard lock (mutex);
        --numRunning;
    }
}

} // namespace bwork
