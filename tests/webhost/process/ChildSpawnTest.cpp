/*
 * Checks that spawnChild starts a program with exactly the given argument vector, this process's
 * descriptors 0 to 2 plus only the mapped descriptors, no blocked signals and no usable ignored
 * signals. It also checks that a program that cannot start yields an errno value and no child.
 * Each started child is the reporting child, which writes what it saw to a per-case file named
 * through the environment by ReportTo.
 */
#include "ChildSpawn.h"
#include "TestChildren.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>

namespace webhosttest
{
namespace
{
using webhost::SpawnRequest;

/** Sets the reporting child's report file for the children started while this lives. */
class ReportTo
{
public:
    // The child inherits the environment when it is spawned, so this must be set before
    // spawnChild; unsetting it keeps later children from writing reports.
    explicit ReportTo (const std::string& path) { ::setenv ("BREVANT_CHILD_REPORT", path.c_str(), 1); }
    ~ReportTo() { ::unsetenv ("BREVANT_CHILD_REPORT"); }
};

TEST (ChildSpawn, TheChildGetsItsArgumentsOurStandardDescriptorsTheMappedOnesAndNothingElse)
{
    TestFolder folder;

    // What a host may have open and set: descriptors without close-on-exec, a blocked signal and
    // an ignored one.
    const int leaky = ::open ("/dev/null", O_RDONLY);
    int pipeFds[2] {};
    ASSERT_GE (leaky, 0);
    ASSERT_EQ (::pipe (pipeFds), 0);
    HostileSignalState signals;

    struct Case
    {
        const char* what;
        std::vector<std::pair<int, int>> mappings;
    };

    const Case cases[] {
        { "nothing mapped", {} },
        { "a pipe as descriptor 3", { { pipeFds[1], 3 } } },
        { "a pipe as stdout", { { pipeFds[1], 1 } } },
        // Each source sits on the other's target: both must arrive as they were.
        { "swapped numbers", { { leaky, pipeFds[1] }, { pipeFds[1], leaky } } },
    };

    // An argument with a space, an empty one and shell syntax come back unchanged only if they
    // were passed as a vector and not through a shell.
    const std::vector<std::string> arguments { REPORTING_CHILD, "two words", "", "$(touch x) `y` \"z\"" };

    for (std::size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.what);
        const auto reportPath = folder.child ("report" + std::to_string (i));
        ReportTo reportTo (reportPath);

        SpawnRequest request;
        request.arguments = arguments;
        request.descriptors = c.mappings;
        const auto child = webhost::spawnChild (request);
        ASSERT_TRUE (child.started()) << child.error;

        int status = 0;
        // The child is reaped before its report is read, so the file is complete and no zombie is
        // left behind.
        ASSERT_EQ (::waitpid (child.pid, &status, 0), child.pid);
        const auto report = readChildReport (reportPath);
        ASSERT_TRUE (report.has_value());

        EXPECT_EQ (report->arguments, arguments);

        // Our 0-2 unless mapped over, the mapped ones, nothing else.
        std::map<int, std::string> expected;

        for (const int standard : { 0, 1, 2 })
            expected[standard] = describeDescriptor (standard);

        // A mapping overrides the standard entry. In "swapped numbers", expected[pipeFds[1]]
        // becomes the description of leaky ("/dev/null"), and expected[leaky] becomes the pipe.
        for (const auto& [ours, theirs] : c.mappings)
            expected[theirs] = describeDescriptor (ours);

        EXPECT_EQ (report->descriptors, expected);
        EXPECT_EQ (report->blockedSignals, noSignals);
        EXPECT_TRUE (ignoresNoUsableSignal (report->ignoredSignals)) << report->ignoredSignals;
    }

    ::close (leaky);
    ::close (pipeFds[0]);
    ::close (pipeFds[1]);
}

TEST (ChildSpawn, AProgramThatCannotStartIsAnErrorAndNoChild)
{
    TestFolder folder;
    const auto plainFile = folder.child ("not-a-program");
    std::ofstream (plainFile) << "text";

    struct Case
    {
        const char* what;
        std::vector<std::string> arguments;
        bool searchPath;
        int error;
    };

    const Case cases[] {
        { "no such path", { "/nonexistent/brevant-program" }, false, ENOENT },
        { "no such name on the search path", { "brevant-no-such-program" }, true, ENOENT },
        { "a bare name without the search path", { "true" }, false, ENOENT },
        { "not executable", { plainFile }, false, EACCES },
        { "no arguments", {}, false, EINVAL },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SpawnRequest request;
        request.arguments = c.arguments;
        request.searchPath = c.searchPath;
        const auto child = webhost::spawnChild (request);
        EXPECT_FALSE (child.started());
        EXPECT_EQ (child.error, c.error);
    }

    // "true" found by searchPath proves that the failures above came from the request, not from
    // the spawner itself.
    SpawnRequest byName;
    byName.arguments = { "true" };
    byName.searchPath = true;
    const auto found = webhost::spawnChild (byName);
    ASSERT_TRUE (found.started()) << "a name is looked up on the search path";
    EXPECT_EQ (::waitpid (found.pid, nullptr, 0), found.pid);
}

} // namespace
} // namespace webhosttest
