// The worker pool's promises: jobs run once each, in order, on threads named as asked; stopping drops
// what is queued and waits, with no time limit, for what runs. Under ThreadSanitizer (the
// "concurrency" label) any unordered access between adders, workers and the stopping thread fails
// the run. Nothing here is timed: every wait is for a count, and a hang is left to CTest's timeout.

#include "workers/WorkerPool.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
using bwork::WorkerPool;

/** Opened once by one thread; any number wait for it. */
class Gate
{
public:
    void open()
    {
        const std::lock_guard lock (mutex);
        isOpen = true;
        opened.notify_all();
    }

    void wait()
    {
        std::unique_lock lock (mutex);
        opened.wait (lock, [this] { return isOpen; });
    }

private:
    std::mutex mutex;
    std::condition_variable opened;
    bool isOpen = false;
};

/** Spins until count reaches at least n (a hang is CTest's to catch). */
void waitForCount (const std::atomic<int>& count, int n)
{
    while (count.load() < n)
        std::this_thread::yield();
}

std::string currentThreadName()
{
    char name[16] {};
    pthread_getname_np (pthread_self(), name, sizeof (name));
    return name;
}

/** Keeps every core busy while it lives, so the pool's threads wait for their turn as on a loaded
    machine. */
class MachineLoad
{
public:
    MachineLoad()
    {
        for (unsigned i = 0; i < 2 * std::max (1u, std::thread::hardware_concurrency()); ++i)
            spinners.emplace_back ([this]
            {
                volatile unsigned sink = 0;
                while (! done.load (std::memory_order_relaxed))
                    sink = sink + 1;
            });
    }

    ~MachineLoad()
    {
        done = true;
        for (auto& s : spinners)
            s.join();
    }

private:
    std::atomic<bool> done { false };
    std::vector<std::thread> spinners;
};

TEST (WorkerPool, RunsEachJobOnceInOrderOnThreadsNamedAsAsked)
{
    struct Case { int threads; const char* name; };

    for (const auto c : { Case { 1, "Pool" }, Case { 3, "Pool" }, Case { 2, "a-name-too-long-for-the-kernel" } })
    {
        SCOPED_TRACE (std::to_string (c.threads) + " threads named " + c.name);
        constexpr int numJobs = 200;
        const auto expectedName = std::string (c.name).substr (0, 15);

        std::mutex mutex;
        std::vector<int> order;
        std::set<std::thread::id> workers;
        std::atomic<int> misnamed { 0 }, done { 0 };

        {
            WorkerPool pool (c.threads, c.name);

            // The first job holds the pool's threads, so the count covers queued jobs as well.
            Gate gate;
            std::atomic<int> holding { 0 };
            for (int t = 0; t < c.threads; ++t)
                pool.addJob ([&] { ++holding; gate.wait(); });
            waitForCount (holding, c.threads);

            for (int i = 0; i < numJobs; ++i)
            {
                // Both forms of job: with the stop flag and without.
                if (i % 2 == 0)
                    pool.addJob ([&, i] (const std::atomic<bool>& stop)
                    {
                        EXPECT_FALSE (stop.load());
                        const std::lock_guard lock (mutex);
                        order.push_back (i);
                        workers.insert (std::this_thread::get_id());
                        misnamed += currentThreadName() == expectedName ? 0 : 1;
                        ++done;
                    });
                else
                    pool.addJob ([&, i]
                    {
                        const std::lock_guard lock (mutex);
                        order.push_back (i);
                        workers.insert (std::this_thread::get_id());
                        misnamed += currentThreadName() == expectedName ? 0 : 1;
                        ++done;
                    });
            }

            EXPECT_EQ (pool.getNumJobs(), numJobs + c.threads);
            gate.open();
            waitForCount (done, numJobs);

            while (pool.getNumJobs() != 0)
                std::this_thread::yield();
        }

        ASSERT_EQ (order.size(), (size_t) numJobs) << "a job ran twice or not at all";
        if (c.threads == 1)
        {
            EXPECT_TRUE (std::is_sorted (order.begin(), order.end())) << "one thread runs jobs in the order they came";
        }
        std::sort (order.begin(), order.end());
        EXPECT_EQ (std::adjacent_find (order.begin(), order.end()), order.end());
        EXPECT_LE (workers.size(), (size_t) c.threads);
        EXPECT_EQ (misnamed.load(), 0);
    }
}

// What a forced stop used to break: a job that is slow to notice the stop, on a machine too busy to
// run it soon. Destroying the pool must wait for it, however long that takes, drop the queued jobs
// unrun, and never abort the process.
TEST (WorkerPool, DestroyingWaitsForJobsSlowToNoticeTheStopAndDropsTheQueue)
{
    // Each running job goes on for this many steps after it has seen the stop: longer, in all, than
    // the half second a thread is granted elsewhere before it is killed.
    constexpr int stepsAfterStop = 60;
    constexpr int numQueued = 20;

    MachineLoad load;
    std::atomic<int> started { 0 }, queuedRuns { 0 }, queuedDestroyed { 0 };
    std::atomic<int> finishingSteps[2] { 0, 0 };
    std::atomic<bool> reachedStopPoint[2] { false, false };

    auto pool = std::make_unique<WorkerPool> (2);

    for (int j = 0; j < 2; ++j)
        pool->addJob ([&, j] (const std::atomic<bool>& stop)
        {
            ++started;
            while (! stop.load())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            for (int step = 0; step < stepsAfterStop; ++step)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
                ++finishingSteps[j];
            }
            reachedStopPoint[j] = true;
        });

    struct Token
    {
        explicit Token (std::atomic<int>& c) : count (c) {}
        ~Token() { ++count; }
        std::atomic<int>& count;
    };

    for (int i = 0; i < numQueued; ++i)
        pool->addJob ([&queuedRuns, token = std::make_shared<Token> (queuedDestroyed)] { ++queuedRuns; });

    waitForCount (started, 2);
    pool.reset();

    for (int j = 0; j < 2; ++j)
    {
        EXPECT_TRUE (reachedStopPoint[j].load()) << "job " << j << " was cut short or is still running";
        EXPECT_EQ (finishingSteps[j].load(), stepsAfterStop) << "job " << j;
    }

    EXPECT_EQ (queuedRuns.load(), 0) << "queued jobs run after the stop";
    EXPECT_EQ (queuedDestroyed.load(), numQueued) << "queued jobs were not destroyed with the pool";
}

TEST (WorkerPool, AfterStoppingNothingRunsAndStoppingAgainReturns)
{
    WorkerPool pool (2);
    std::atomic<int> runs { 0 };
    pool.addJob ([&] { ++runs; });
    while (pool.getNumJobs() != 0)
        std::this_thread::yield();

    pool.stop();
    EXPECT_TRUE (pool.isStopping());

    auto token = std::make_shared<int> (0);
    EXPECT_FALSE (pool.addJob ([&runs, token] { ++runs; }));
    EXPECT_EQ (token.use_count(), 1) << "a refused job is destroyed at once";
    EXPECT_EQ (pool.getNumJobs(), 0);

    pool.stop();
    EXPECT_EQ (runs.load(), 1);
}

// Adders on several threads race with the stop: every accepted job either runs once or is destroyed
// unrun, every refused one is destroyed, and none runs after stop() returned.
TEST (WorkerPool, JobsAddedWhileStoppingRunOnceOrNever)
{
    constexpr int numAdders = 4, addsEach = 2000;

    for (int round = 0; round < 5; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        std::atomic<int> accepted { 0 }, refused { 0 }, ran { 0 }, destroyed { 0 }, ranLate { 0 };
        std::atomic<bool> stopped { false };
        std::atomic<int> addersReady { 0 };

        struct Tracked
        {
            Tracked (std::atomic<int>& d) : destroyedCount (d) {}
            ~Tracked() { ++destroyedCount; }
            std::atomic<int>& destroyedCount;
        };

        auto pool = std::make_unique<WorkerPool> (3);
        std::vector<std::thread> adders;

        for (int a = 0; a < numAdders; ++a)
            adders.emplace_back ([&]
            {
                ++addersReady;
                for (int i = 0; i < addsEach; ++i)
                {
                    auto job = [&, t = std::make_shared<Tracked> (destroyed)] (const std::atomic<bool>&)
                    {
                        ++ran;
                        if (stopped.load())
                            ++ranLate;
                    };

                    if (pool->addJob (std::move (job)))
                        ++accepted;
                    else
                        ++refused;
                }
            });

        waitForCount (addersReady, numAdders);
        // Let some work through before stopping, more in later rounds.
        waitForCount (ran, round * 100);
        pool->stop();
        stopped = true;

        for (auto& t : adders)
            t.join();
        pool.reset();

        EXPECT_EQ (accepted + refused, numAdders * addsEach);
        EXPECT_LE (ran.load(), accepted.load());
        EXPECT_EQ (destroyed.load(), numAdders * addsEach) << "a job was never destroyed";
        EXPECT_EQ (ranLate.load(), 0) << "a job ran after stop() returned";
    }
}

} // namespace
