#include "ChildReaper.h"
#include "ChildSpawn.h"
#include "TestChildren.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>

#include <atomic>
#include <thread>

namespace webhosttest
{
namespace
{
using namespace std::chrono_literals;

pid_t start (std::vector<std::string> arguments)
{
    webhost::SpawnRequest request;
    request.arguments = std::move (arguments);
    request.searchPath = true;
    const auto child = webhost::spawnChild (request);
    EXPECT_TRUE (child.started()) << child.error;
    return child.pid;
}

/** A child that will not end by itself: stopped, so even its own exit cannot happen. */
pid_t startStopped()
{
    const auto pid = start ({ "sleep", "60" });
    ::kill (pid, SIGSTOP);
    return pid;
}

/** Reaper threads of this process (by name: sanitizers start threads of their own). */
int countThreads()
{
    int count = 0;

    if (DIR* tasks = ::opendir ("/proc/self/task"))
    {
        while (const dirent* entry = ::readdir (tasks))
        {
            if (entry->d_name[0] == '.')
                continue;

            std::ifstream comm (std::string ("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline (comm, name);
            count += name == webhost::ChildReaper::threadName ? 1 : 0;
        }

        ::closedir (tasks);
    }

    return count;
}

void killAndReap (pid_t pid)
{
    ::kill (pid, SIGKILL);
    ::waitpid (pid, nullptr, 0);
}

/** A child that finishes its work (writes mark) only once release exists, as a page helper writes
    its storage when it can: held at a known point until the test lets it go. */
pid_t startHeldUntil (const std::string& release, const std::string& mark)
{
    return start ({ "sh", "-c", "while [ ! -e '" + release + "' ]; do sleep 0.01; done; echo written > '" + mark + "'" });
}

TEST (ChildReaper, ReapsEveryChildAndKillsOnlyThoseStillRunningAfterTheirDeadline)
{
    TestFolder folder;
    const auto finishedMark = folder.child ("finished");
    webhost::ChildReaper reaper;

    const auto quick = start ({ "true" });
    const auto stoppedWithDeadline = startStopped();
    const auto runningWithDeadline = start ({ "sleep", "60" });
    // No deadline: it must be left to finish its work, however long that takes.
    const auto slowWithoutDeadline = start ({ "sh", "-c", "sleep 0.5; touch '" + finishedMark + "'" });

    reaper.adopt (quick, std::nullopt);
    reaper.adopt (stoppedWithDeadline, 50ms);
    reaper.adopt (runningWithDeadline, 100ms);
    reaper.adopt (slowWithoutDeadline, std::nullopt);

    ASSERT_TRUE (waitUntil ([&] { return reaper.getNumWatched() == 0; }, 20000)) << "a child was never reaped";

    for (const auto pid : { quick, stoppedWithDeadline, runningWithDeadline, slowWithoutDeadline })
        EXPECT_FALSE (isOurChild (pid)) << pid << " was left running or a zombie";

    EXPECT_TRUE (std::filesystem::exists (finishedMark)) << "a child without a deadline was killed";
}

// A child finishing work that must not be lost holds its name (a storage folder) until it is
// reaped: the next user of that folder waits for it. One that lingers is killed at its deadline.
TEST (ChildReaper, AFinishingChildHoldsItsNameUntilItIsReapedAndIsKilledAtItsDeadline)
{
    TestFolder folder;
    const auto release = folder.child ("release"), mark = folder.child ("mark");
    webhost::ChildReaper reaper;

    const auto finishing = startHeldUntil (release, mark);
    const auto lingering = startStopped();
    reaper.adoptFinishing (finishing, 60s, "one folder");
    reaper.adoptFinishing (lingering, 50ms, "another folder");

    EXPECT_TRUE (reaper.isHolding ("one folder"));
    EXPECT_FALSE (reaper.isHolding ("a third folder"));

    ASSERT_TRUE (waitUntil ([&] { return ! reaper.isHolding ("another folder"); }, 20000)) << "a lingering child was never killed";
    EXPECT_FALSE (isOurChild (lingering)) << "left a zombie";
    EXPECT_TRUE (reaper.isHolding ("one folder")) << "a running child let go of its name";

    std::ofstream (release).put ('\n');
    ASSERT_TRUE (waitUntil ([&] { return ! reaper.isHolding ("one folder"); }, 20000));
    EXPECT_FALSE (isOurChild (finishing));
    EXPECT_TRUE (std::filesystem::exists (mark)) << "the finishing child was killed before its work was done";
}

TEST (ChildReaper, EndingJoinsItsThreadKillsTheChildrenWithADeadlineAndLeavesTheOthers)
{
    const auto threadsBefore = countThreads();
    const auto withDeadline = startStopped();
    const auto withoutDeadline = start ({ "sleep", "60" });

    {
        webhost::ChildReaper reaper;
        reaper.adopt (withDeadline, 60s);
        reaper.adopt (withoutDeadline, std::nullopt);
        EXPECT_EQ (countThreads(), threadsBefore + 1);
    }

    EXPECT_EQ (countThreads(), threadsBefore) << "the reaper's thread outlived it";
    EXPECT_FALSE (isOurChild (withDeadline)) << "a child with a deadline outlived the reaper";
    EXPECT_TRUE (isOurChild (withoutDeadline)) << "a child without a deadline was killed";
    killAndReap (withoutDeadline);
}

// The module's reaper is a static of the module: unloading the module (as a host unloads a plug-in)
// joins its thread and ends its helpers, so no code of the module can run after it is unmapped.
TEST (ChildReaper, UnloadingTheModuleJoinsItsReaper)
{
    const auto threadsBefore = countThreads();
    void* module = ::dlopen (REAPER_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (module, nullptr) << ::dlerror();

    using Adopt = void (*) (pid_t, int);
    const auto adopt = reinterpret_cast<Adopt> (::dlsym (module, "brevantTestAdopt"));
    ASSERT_NE (adopt, nullptr);

    const auto helper = startStopped();
    adopt (helper, 60000);
    EXPECT_EQ (countThreads(), threadsBefore + 1);

    ASSERT_EQ (::dlclose (module), 0);
    EXPECT_EQ (::dlopen (REAPER_TEST_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the module stayed loaded";
    EXPECT_EQ (countThreads(), threadsBefore) << "the reaper's thread outlived its module";
    EXPECT_FALSE (isOurChild (helper)) << "the module's helper outlived it";

    if (isOurChild (helper))
        killAndReap (helper);
}

// A host may unload the plug-in right after its last editor closed, while the editor's helper still
// writes the page's storage: the unload waits for it (its thread must not outlive the module), up
// to the child's deadline, then kills it. The first child is released only once the unload has
// begun; the second never ends by itself.
TEST (ChildReaper, UnloadingTheModuleWaitsForAFinishingChildUntilItsDeadline)
{
    struct Case
    {
        const char* what;
        bool released;
        int killAfterMs;
    };

    const Case cases[] {
        { "a child that finishes during the unload", true, 600000 },
        { "a child that never finishes", false, 100 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TestFolder folder;
        const auto release = folder.child ("release"), mark = folder.child ("mark");
        const auto threadsBefore = countThreads();
        void* module = ::dlopen (REAPER_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (module, nullptr) << ::dlerror();

        using Adopt = void (*) (pid_t, int);
        const auto adopt = reinterpret_cast<Adopt> (::dlsym (module, "brevantTestAdoptFinishing"));
        ASSERT_NE (adopt, nullptr);

        const auto child = c.released ? startHeldUntil (release, mark) : startStopped();
        adopt (child, c.killAfterMs);

        std::atomic<bool> unloading { false };
        std::thread host ([&] { unloading = true; ::dlclose (module); });
        ASSERT_TRUE (waitUntil ([&] { return unloading.load(); }, 20000));

        if (c.released)
            std::ofstream (release).put ('\n');

        host.join();
        EXPECT_EQ (::dlopen (REAPER_TEST_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the module stayed loaded";
        EXPECT_EQ (countThreads(), threadsBefore) << "the reaper's thread outlived its module";
        EXPECT_FALSE (isOurChild (child)) << "the child outlived the module, or was left a zombie";
        EXPECT_EQ (std::filesystem::exists (mark), c.released) << "the unload did not wait for the child's work";

        if (isOurChild (child))
            killAndReap (child);
    }
}

} // namespace
} // namespace webhosttest
