#include "DisplayTest.h"
#include "PageHarness.h"

#include "HelperBrowser.h"

#include <gtest/gtest.h>

namespace webhosttest
{
namespace
{

/** Resident memory of a process in kB (VmRSS), 0 when it cannot be read. */
long residentKb (int pid)
{
    juce::StringArray lines;
    lines.addLines (juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString());

    for (const auto& line : lines)
        if (line.startsWith ("VmRSS:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

    return 0;
}

/** A meter frame's worth of data (about 4 kB of JSON, as a spectrum of 320 points). */
juce::var meterFrame (int number)
{
    juce::Array<juce::var> spec;

    for (int i = 0; i < 320; ++i)
        spec.add (-60.0 + 0.125 * ((i + number) % 400));

    auto frame = std::make_unique<juce::DynamicObject>();
    frame->setProperty ("spec", spec);
    frame->setProperty ("number", number);
    return juce::var (frame.release());
}

//==============================================================================
// An editor stays open for hours and its page takes an event 30 times a second: whatever one
// event costs the helper must be given back. Counted in events, not time: 100 000 events are
// about 55 minutes of a meter's frames.
TEST_F (DisplayTest, HelperMemoryStaysFlatOverAHundredThousandEvents)
{
    constexpr int batch = 1000;
    constexpr int totalEvents = 100000;
    // Allocator and WebKit caches settle by some megabytes; 6 kB kept per event would be 600 MB.
    constexpr long marginKb = 48 * 1024;

    PageHarness page ("Sorlin");
    page.open ("events.html");
    ASSERT_TRUE (page.waitForReport ("ready"));

    auto* helper = page.helper();
    ASSERT_NE (helper, nullptr);
    const auto pid = helper->getHelperProcessId();
    ASSERT_GT (pid, 0);

    auto& view = page.getView();
    long afterFirstBatchKb = 0;
    long largestKb = 0;

    for (int sent = 0; sent < totalEvents;)
    {
        for (int i = 0; i < batch; ++i)
            view.emitEventIfBrowserIsVisible ("frame", meterFrame (sent + i));

        sent += batch;

        // The page answers after it took every event before the question.
        const auto key = "count" + juce::String (sent);
        view.emitEventIfBrowserIsVisible ("count", sent);
        ASSERT_TRUE (page.waitForReport (key)) << "the page stopped answering after " << sent << " events";
        ASSERT_EQ ((int) page.report (key), sent);
        page.reports.erase (key);

        const auto kb = residentKb (pid);
        ASSERT_GT (kb, 0);

        if (sent == batch)
            afterFirstBatchKb = kb;

        largestKb = std::max (largestKb, kb);
    }

    EXPECT_LE (largestKb, afterFirstBatchKb + marginKb)
        << "the helper grew from " << afterFirstBatchKb / 1024 << " MB after " << batch << " events to "
        << largestKb / 1024 << " MB within " << totalEvents;
}

} // namespace
} // namespace webhosttest
