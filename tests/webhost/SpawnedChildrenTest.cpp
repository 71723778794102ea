#include "DesktopOpener.h"
#include "HelperProcess.h"
#include "TestChildren.h"

#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <fcntl.h>

namespace webhosttest
{
namespace
{

// A plug-in host has files, sockets and pipes of its own open, some without close-on-exec, and may
// block or ignore signals: none of that may reach a program we start (nor the browser the
// desktop's opener starts in turn).
TEST (SpawnedChildren, TheOpenerAndTheHelperGetOnlyTheirOwnDescriptorsAndDefaultSignals)
{
    TestFolder folder;
    const juce::String address ("https://brevant.example/master?from=sorlin#top");
    const auto leaky = ::open ("/dev/null", O_RDONLY);
    ASSERT_GE (leaky, 0);

    struct Case
    {
        const char* what;
        std::function<bool()> start;
        std::vector<std::string> arguments;
        std::vector<int> descriptors;
    };

    std::unique_ptr<webhost::HelperProcess> helper;

    const Case cases[] {
        { "the desktop's opener",
          [&] { return webhost::openWithDesktop (address); },
          { REPORTING_CHILD, address.toStdString() },
          { 0, 1, 2 } },
        { "the browser helper",
          [&] { int error = 0; helper = webhost::HelperProcess::start (juce::File (REPORTING_CHILD), error); return helper != nullptr; },
          { REPORTING_CHILD, "--fd", "3", "--parent", std::to_string (::getpid()) },
          { 0, 1, 2, 3 } },
    };

    webhost::setDesktopOpenerProgram (REPORTING_CHILD);

    for (std::size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.what);
        const auto reportPath = folder.child ("report" + std::to_string (i));
        ::setenv ("BREVANT_CHILD_REPORT", reportPath.c_str(), 1);

        {
            HostileSignalState signals;
            ASSERT_TRUE (c.start());
        }

        ::unsetenv ("BREVANT_CHILD_REPORT");
        std::optional<ChildReport> report;
        ASSERT_TRUE (waitUntil ([&] { return (report = readChildReport (reportPath)).has_value(); }, 10000));

        EXPECT_EQ (report->arguments, c.arguments);
        EXPECT_EQ (report->descriptorNumbers(), c.descriptors);
        EXPECT_EQ (report->blockedSignals, noSignals);
        EXPECT_TRUE (ignoresNoUsableSignal (report->ignoredSignals)) << report->ignoredSignals;

        // Nobody waits for the opener, yet it is reaped; the helper is reaped by its owner.
        helper.reset();
        EXPECT_TRUE (waitUntil ([&] { return ! isOurChild (report->pid); }, 10000)) << "left running or a zombie";
    }

    EXPECT_EQ (helper, nullptr);
    webhost::setDesktopOpenerProgram ("xdg-open");
    ::close (leaky);
}

// Closing an editor waits for its helper to end, up to exitWaitMs: time read from the clock. On a
// starved machine each short pause lasts far longer than asked, and a wait that counted its pauses
// held the host's GUI thread for a minute. Here every pause lasts 100 ms on the test's clock.
TEST (SpawnedChildren, TheWaitForAHelperToEndIsBoundedByTheClockNotByItsPauses)
{
    using Clock = webhost::HelperProcess::Clock;
    const auto start = Clock::time_point {};

    struct Case
    {
        const char* what;
        int endsAfterPauses; // -1: never
        bool ended;
        int pauses;
    };

    const Case cases[] {
        { "a helper that never ends", -1, false, webhost::HelperProcess::exitWaitMs / 100 },
        { "a helper that ends after three pauses", 3, true, 3 },
        { "a helper that has already ended", 0, true, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto clock = start;
        int pauses = 0;

        const auto ended = webhost::HelperProcess::waitUntilEnded (
            [&] { return c.endsAfterPauses >= 0 && pauses >= c.endsAfterPauses; },
            webhost::HelperProcess::exitWaitMs,
            [&] { ++pauses; clock += std::chrono::milliseconds (100); },
            [&] { return clock; });

        EXPECT_EQ (ended, c.ended);
        EXPECT_EQ (pauses, c.pauses);
    }
}

} // namespace
} // namespace webhosttest
