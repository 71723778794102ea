#include "ChildReaper.h"
#include "ChildSpawn.h"
#include "TestChildren.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>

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

} // namespace
} // namespace webhosttest
