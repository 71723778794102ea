// Sixteen editors in one host, as a session with many plug-ins open: eight of each plug-in, their
// audio running, every editor opened, held a moment and closed, over and over. JUCE's XEmbed code
// posts messages that call back into the component embedding a page; an editor whose close left one
// of those behind ended the host (SIGSEGV) in about one cycle in four. The suite runs twelve cycles
// (a fault of that rate shows in all but 3 % of runs); BREVANT_EDITOR_CYCLES=50 runs a longer soak.

#include "HostProcess.h"

#include "support/juce/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using plugtest::quoted;
using plugtest::text;
using plugtest::HostProcess;
using plugtest::waitUntil;

bool noHelperLeft (HostProcess& host)
{
    return waitUntil ([&]
    {
        const auto answer = host.send ("helpers");
        return answer["running"].size() == 0 && answer["zombies"].size() == 0;
    }, 30000);
}

int cycleCount()
{
    const auto* asked = std::getenv ("BREVANT_EDITOR_CYCLES");
    const int n = asked != nullptr ? std::atoi (asked) : 0;
    return n > 0 ? n : 12;
}

constexpr int instancesPerPlugIn = 8;
// Long enough for the pages' windows to be embedded (the callbacks come from then on), short
// enough to close while their pages are still settling, when the embedded windows change most.
constexpr int holdMs = 300;

TEST (EditorsInHost, SixteenEditorsOpenedHeldAndClosedAgainAndAgain)
{
    bmtest::TempFolder data;
    HostProcess host (juce::StringArray { "XDG_DATA_HOME=" + data.get().getFullPathName(),
                                          // WebKitGTK paints nothing under the virtual display otherwise.
                                          "WEBKIT_DISABLE_DMABUF_RENDERER=1" });

    juce::StringArray ids;
    for (const auto* bundle : { TANDREL_BUNDLE, CALDEN_BUNDLE })
    {
        for (int i = 0; i < instancesPerPlugIn; ++i)
        {
            const auto loaded = host.send ("load " + quoted (bundle));
            ASSERT_TRUE ((bool) loaded["ok"]) << text (loaded);
            ids.add (loaded["id"].toString());
            ASSERT_TRUE ((bool) host.send ("play " + ids[ids.size() - 1] + " signal=noise:-18 script=1:play@0")["ok"]);
        }
    }

    const int cycles = cycleCount();
    for (int cycle = 1; cycle <= cycles; ++cycle)
    {
        SCOPED_TRACE ("cycle " + std::to_string (cycle));

        for (const auto& id : ids)
        {
            const auto opened = host.send ("open " + id);
            ASSERT_TRUE ((bool) opened["ok"]) << "instance " << id << ": " << text (opened);
        }

        juce::Thread::sleep (holdMs);

        for (const auto& id : ids)
        {
            const auto closed = host.send ("close " + id);
            ASSERT_TRUE ((bool) closed["ok"]) << "instance " << id << ": " << text (closed);
        }
    }

    ASSERT_TRUE (host.isRunning());
    for (const auto& id : ids)
        EXPECT_TRUE ((bool) host.send ("stats " + id)["running"]) << "the audio of instance " << id << " stopped";
    EXPECT_TRUE (noHelperLeft (host)) << "left: " << text (host.send ("helpers"));
}

} // namespace
