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

        // Nobody waits for either, yet both are reaped (the helper by the reaper its owner hands it to).
        helper.reset();
        EXPECT_TRUE (waitUntil ([&] { return ! isOurChild (report->pid); }, 10000)) << "left running or a zombie";
    }

    EXPECT_EQ (helper, nullptr);
    webhost::setDesktopOpenerProgram ("xdg-open");
    ::close (leaky);
}

} // namespace
} // namespace webhosttest
