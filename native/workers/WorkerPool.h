#pragma once

// Plain C++: the application, the plug-ins and the JUCE-free test builds share it.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace bwork
{

/**
    A fixed number of worker threads that run queued jobs in the order they were added, and that are
    only ever stopped by asking: no time limit, no thread killed by force, however loaded the machine.

    A job is any callable taking `const std::atomic<bool>& stopRequested` (the pool's stop flag, which
    it should poll between short steps of its work) or nothing (a job that polls a flag of its own).
    It must not throw. It may allocate, lock and post results elsewhere; a result that outlives the
    pool must check that its receiver still exists.

    stop() and the destructor raise the stop flag, destroy the jobs still queued without running them,
    and join every thread, waiting as long as the running jobs take to return. That wait is the
    reason jobs poll the flag: how often they do decides how long stopping takes. Once stop() has
    returned, no job of this pool runs or will run, so a job may use whatever its owner destroys after
    stopping the pool.

    Threads: addJob, getNumJobs and isStopping from any thread; stop and the destructor from any thread
    but the pool's own (a job that stopped its own pool would wait for itself).
*/
class WorkerPool
{
public:
    /** Starts numThreads threads (at least one), each named threadName (at most 15 characters, as the
        kernel keeps them). Allocates. When the system refuses a thread, the pool runs with those it
        got; with none, jobs wait in the queue until stop() drops them. */
    explicit WorkerPool (int numThreads, const std::string& threadName = "Pool");

    /** stop(). */
    ~WorkerPool();

    WorkerPool (const WorkerPool&) = delete;
    WorkerPool& operator= (const WorkerPool&) = delete;

    /** Queues a job; it runs on the first free thread after the jobs queued before it. Returns false,
        having destroyed the job unrun, once stopping has begun. Any thread; allocates. */
    template <typename Callable>
    bool addJob (Callable&& job)
    {
        return enqueue (std::make_unique<CallableJob<std::decay_t<Callable>>> (std::forward<Callable> (job)));
    }

    /** Jobs queued or running. Any thread. */
    int getNumJobs() const;

    /** Raises the stop flag, destroys the queued jobs unrun (on this thread), and waits, with no time
        limit, until every running job has returned and every thread has ended. Later calls return at
        once. Any thread but the pool's own. */
    void stop();

    /** True once stop() has begun. Any thread; lock-free. */
    bool isStopping() const noexcept { return stopRequested.load (std::memory_order_acquire); }

private:
    struct Job
    {
        virtual ~Job() = default;
        virtual void run (const std::atomic<bool>& stopFlag) = 0;
    };

    template <typename Callable>
    struct CallableJob final : Job
    {
        explicit CallableJob (Callable&& c) : callable (std::move (c)) {}
        explicit CallableJob (const Callable& c) : callable (c) {}

        void run (const std::atomic<bool>& stopFlag) override
        {
            static_assert (std::is_invocable_v<Callable&, const std::atomic<bool>&> || std::is_invocable_v<Callable&>,
                           "a job takes the stop flag or nothing");

            if constexpr (std::is_invocable_v<Callable&, const std::atomic<bool>&>)
                callable (stopFlag);
            else
                callable();
        }

        Callable callable;
    };

    bool enqueue (std::unique_ptr<Job> job);
    void runJobs();

    mutable std::mutex mutex;
    std::condition_variable jobAvailable;
    std::deque<std::unique_ptr<Job>> queue;   // guarded by mutex
    int numRunning = 0;                       // guarded by mutex
    std::atomic<bool> stopRequested { false }; // written under mutex, read by jobs without it

    std::mutex joinMutex;                     // one stop() joins, a concurrent one waits for it
    std::vector<std::thread> threads;         // written by the constructor and by stop() under joinMutex

    static_assert (std::atomic<bool>::is_always_lock_free);
};

} // namespace bwork
