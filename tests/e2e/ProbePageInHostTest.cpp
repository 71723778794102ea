// The machinery of the plug-ins' end-to-end tests, proven with the probe plug-in: the VST3 test
// host with the real page helper on a virtual display, the page read through the accessibility
// bus inside the host's editor window, clicks and keys made by the X server, the host's transport.

#include "HostedEditor.h"

#include <gtest/gtest.h>

namespace
{
using plugtest::text;
using pageprobe::HostedEditor;
using pageprobe::PageNode;

TEST (ProbePageInHost, PageFollowsTheTransportAndTakesClicksAndKeysOnceFocused)
{
    HostedEditor probe (PROBE_BUNDLE);
    ASSERT_TRUE (probe.ok()) << text (probe.loaded());
    ASSERT_TRUE (probe.bus().isConnected()) << "no accessibility bus: the test runs inside dbus-run-session and needs at-spi2-core";
    ASSERT_TRUE (probe.open());

    bool seen = false;
    auto page = probe.waitForPage ([] (const PageNode& p)
    {
        return p.textOf ("roundtrip") == "answered" && p.textOf ("transport") == "stopped";
    }, 60000, &seen);
    ASSERT_TRUE (seen) << "the page never answered in the host's window:\n" << pageprobe::describe (page);
    EXPECT_EQ (page->textOf ("lastKey"), "none");

    // The host's transport, as the plug-in's play head reads it, reaches the page.
    ASSERT_TRUE ((bool) probe.command ("play", "signal=noise:-20 script=1:play@0")["ok"]);
    page = probe.waitForPage ([] (const PageNode& p) { return p.textOf ("transport") == "playing"; }, 30000, &seen);
    ASSERT_TRUE (seen) << pageprobe::describe (page);

    ASSERT_TRUE ((bool) probe.command ("stop")["ok"]);
    ASSERT_TRUE ((bool) probe.command ("play", "signal=noise:-20 script=1:stop")["ok"]);
    page = probe.waitForPage ([] (const PageNode& p) { return p.textOf ("transport") == "stopped"; }, 30000, &seen);
    ASSERT_TRUE (seen) << pageprobe::describe (page);

    // A click where the bus says the button is drawn lands on it, and gives the page the keys.
    const auto* counter = page->findById ("counter");
    ASSERT_NE (counter, nullptr);
    ASSERT_TRUE (probe.clickOn (*counter));
    page = probe.waitForPage ([] (const PageNode& p) { return p.textOf ("clicks") == "1"; }, 60000, &seen);
    ASSERT_TRUE (seen) << "the click did not reach the button:\n" << pageprobe::describe (page);

    // Each key in turn, so a key that never arrives cannot hide behind a later one. "B" needs Shift.
    for (const auto* key : { "b", "B", "2", "Escape" })
    {
        SCOPED_TRACE (key);
        ASSERT_TRUE (probe.press (key));
        page = probe.waitForPage ([key] (const PageNode& p) { return p.textOf ("lastKey") == key; }, 60000, &seen);
        EXPECT_TRUE (seen) << "last key: " << page->textOf ("lastKey");
    }

    EXPECT_FALSE (probe.press ("NoSuchKeyName"));
    EXPECT_FALSE ((bool) probe.click (-1, 5)) << "a point off the editor was clicked";

    EXPECT_TRUE (probe.screenshot ("probe-page-in-host.png"));
    ASSERT_TRUE (probe.close());
    EXPECT_FALSE (probe.readPage().has_value()) << "a page is still found for a closed editor";
}

} // namespace
