// The loudness meter end to end: the Calden VST3 in the test host with its real page helper, a
// generated programme (sines at known levels) played through the host's scripted play head, the
// page read through the accessibility bus as a screen reader reads it (text, ids, names, states;
// not script globals or canvases), clicked and typed into as a user does.

#include "HostedEditor.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{
using plugtest::text;
using pageprobe::HostedEditor;
using pageprobe::PageNode;

const std::string dash = "\xe2\x80\x93";                 // what a head shows before any value

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

/** A read-out as the page writes it ("−20.0", with U+2212); no value for "–" or anything else. */
std::optional<double> readingOf (std::string shown)
{
    if (const auto minus = shown.find ("\xe2\x88\x92"); minus == 0)
        shown.replace (0, 3, "-");

    const juce::String s (shown);

    if (s.isEmpty() || ! s.containsOnly ("-0123456789."))
        return std::nullopt;

    return s.getDoubleValue();
}

/** The loudness head with this label ("LUFS-M"): the button's name is the label and its reading. */
const PageNode* loudnessHead (const PageNode& page, const std::string& label)
{
    return page.findFirst ([&] (const PageNode& n) { return n.tag == "button" && n.name.rfind (label + " ", 0) == 0; });
}

/** What the head shows after its label. */
std::string headReading (const PageNode& page, const std::string& label)
{
    const auto* head = loudnessHead (page, label);
    return head != nullptr ? head->name.substr (label.size() + 1) : std::string ("(no " + label + " head)");
}

/** The loudness range card's value with its unit ("0.0LU", "–LU"). */
std::string loudnessRange (const PageNode& page)
{
    const auto* node = page.findFirst ([] (const PageNode& n)
    {
        return n.text.size() >= 2 && n.text.size() <= 12 && n.text.compare (n.text.size() - 2, 2, "LU") == 0;
    });
    return node != nullptr ? node->text : std::string ("(no LU value)");
}

/** The analyser tab with this name. */
const PageNode* tabNamed (const PageNode& page, const std::string& name)
{
    if (const auto* tabs = page.findById ("tabs"))
        for (const auto& tab : tabs->children)
            if (tab.name == name)
                return &tab;

    return nullptr;
}

/** Where the host's transport stood after the blocks played so far (for resuming in place). */
juce::String secondsAfter (const juce::var& stats)
{
    return juce::String ((double) (juce::int64) stats["blocks"] * blockSize / sampleRate, 6);
}

/** A reading of the range ("0.0LU"), not "–LU". */
bool rangeMeasured (const PageNode& page)
{
    const auto range = loudnessRange (page);
    return range.size() > 2 && readingOf (range.substr (0, range.size() - 2)).has_value();
}

// WebKitGTK leaves the status lines of the cards ("Measuring…", "Play to measure") out of the
// accessibility tree (plain text in a flex item of an unnamed container), so the test reads the
// values around them: the heads' names, the range's value, the tabs' states. The screenshots show
// the status lines.
TEST (CaldenInHost, MetersTheProgrammeFollowsTheTransportAndAnswersClicksAndKeys)
{
    HostedEditor calden (CALDEN_BUNDLE);
    ASSERT_TRUE (calden.ok()) << text (calden.loaded());
    ASSERT_TRUE (calden.bus().isConnected()) << "no accessibility bus: the test runs inside dbus-run-session and needs at-spi2-core";
    ASSERT_TRUE (calden.open());

    // Before any audio: no momentary loudness, no range.
    bool seen = false;
    auto page = calden.waitForPage ([] (const PageNode& p)
    {
        return headReading (p, "LUFS-M") == dash && loudnessRange (p) == dash + "LU";
    }, 90000, &seen);
    ASSERT_TRUE (seen) << "the page never showed its first state in the host's window:\n" << pageprobe::describe (page);

    // A stereo sine at −20 dBFS per channel reads −20.0 LUFS (EBU Tech 3341's first case, 3 dB up).
    ASSERT_TRUE ((bool) calden.command ("play", "signal=sine:997:-20 script=1:play@0")["ok"]);
    page = calden.waitForPage ([] (const PageNode& p)
    {
        const auto m = readingOf (headReading (p, "LUFS-M"));
        return m.has_value() && std::abs (*m + 20.0) < 0.15;
    }, 30000, &seen);
    ASSERT_TRUE (seen) << "LUFS-M never read -20.0; it shows " << headReading (*page, "LUFS-M");
    ASSERT_TRUE (calden.screenshot ("calden-in-host-playing.png"));

    // Three seconds of short-term history give the loudness range its value.
    page = calden.waitForPage (rangeMeasured, 30000, &seen);
    ASSERT_TRUE (seen) << "no loudness range: " << loudnessRange (*page);

    // A click on the LUFS-M head restarts the measurement. The transport stops first (the audio
    // goes on, the history and the range stand still), so the range can only go back to "–"
    // through the click, whenever the request reaches the audio thread; then playing on from where
    // it stopped (no jump that would restart the measurement by itself) for 150 blocks, 1.6 s,
    // measures again ("Measuring…"), and the transport still plays when that audio ends.
    const auto played = calden.command ("stop");
    ASSERT_TRUE ((bool) calden.command ("play", "signal=sine:997:-20 script=1:stop")["ok"]);
    ASSERT_TRUE (plugtest::waitUntil ([&] { return (juce::int64) calden.command ("stats")["blocks"] > 20; }, 60000));
    page = calden.readPage();
    ASSERT_TRUE (page.has_value() && rangeMeasured (*page)) << "stopping the transport lost the range";
    const auto* momentaryHead = loudnessHead (*page, "LUFS-M");
    ASSERT_NE (momentaryHead, nullptr);
    ASSERT_TRUE (calden.clickOn (*momentaryHead));
    page = calden.waitForPage ([] (const PageNode& p) { return loudnessRange (p) == dash + "LU"; }, 30000, &seen);
    ASSERT_TRUE (seen) << "the click on the head did not restart the measurement: range " << loudnessRange (*page);

    calden.command ("stop");
    ASSERT_TRUE ((bool) calden.command ("play", "signal=sine:997:-20 blocks=150 script=1:play@" + secondsAfter (played))["ok"]);
    ASSERT_TRUE (plugtest::waitUntil ([&] { return ! (bool) calden.command ("stats")["running"]; }, 60000));
    page = calden.waitForPage ([] (const PageNode& p)
    {
        return loudnessRange (p) == dash + "LU" && readingOf (headReading (p, "LUFS-M")).has_value();
    }, 60000, &seen);
    ASSERT_TRUE (seen) << "range " << loudnessRange (*page) << ", LUFS-M " << headReading (*page, "LUFS-M");
    ASSERT_TRUE (calden.screenshot ("calden-in-host-restarted.png"));

    // That click gave the page the keyboard: "2" shows the EQ curve.
    const auto* spectrumTab = tabNamed (*page, "Spectrum");
    ASSERT_NE (spectrumTab, nullptr) << pageprobe::describe (page);
    EXPECT_TRUE (spectrumTab->selected);
    ASSERT_TRUE (calden.press ("2"));
    page = calden.waitForPage ([] (const PageNode& p)
    {
        const auto* eq = tabNamed (p, "EQ Curve");
        const auto* spectrum = tabNamed (p, "Spectrum");
        return eq != nullptr && eq->selected && spectrum != nullptr && ! spectrum->selected;
    }, 60000, &seen);
    ASSERT_TRUE (seen) << "the key \"2\" did not switch the view";

    // The programme drops 10 dB, played on from where it was, and the transport stops after 100
    // blocks while the audio goes on: the head follows the signal, and with 2.7 s of history since
    // the restart the range still waits ("Play to measure" beside it now).
    const auto stats = calden.command ("stop");
    const auto resumeAt = juce::String ((double) ((juce::int64) played["blocks"] + (juce::int64) stats["blocks"]) * blockSize / sampleRate, 6);
    ASSERT_TRUE ((bool) calden.command ("play", "signal=sine:997:-30 script=100:play@" + resumeAt + ",1:stop")["ok"]);
    ASSERT_TRUE (plugtest::waitUntil ([&] { return (juce::int64) calden.command ("stats")["blocks"] > 150; }, 60000));
    page = calden.waitForPage ([] (const PageNode& p)
    {
        const auto m = readingOf (headReading (p, "LUFS-M"));
        return m.has_value() && std::abs (*m + 30.0) < 0.15;
    }, 30000, &seen);
    ASSERT_TRUE (seen) << "LUFS-M " << headReading (*page, "LUFS-M");
    EXPECT_EQ (loudnessRange (*page), dash + "LU");

    EXPECT_TRUE (calden.screenshot ("calden-in-host-stopped-eq.png"));
    EXPECT_TRUE ((bool) calden.command ("stats")["running"]) << "the host's audio stopped with its transport";
}

// The same programme at every rate and layout a host may run the meter at: a sine at −20 dBFS in
// every channel reads −20.0 LUFS in stereo and −23.0 LUFS in mono (one channel of weight 1).
class CaldenInHostAtFormat : public testing::TestWithParam<plugtest::HostFormat> {};

TEST_P (CaldenInHostAtFormat, ReadsTheSineAtItsLoudness)
{
    const auto format = GetParam();
    HostedEditor calden (CALDEN_BUNDLE, {}, format.loadOptions());
    ASSERT_TRUE (calden.ok()) << text (calden.loaded());
    ASSERT_EQ ((int) calden.loaded()["inputs"], format.numChannels);
    ASSERT_TRUE (calden.bus().isConnected()) << "no accessibility bus: the test runs inside dbus-run-session and needs at-spi2-core";
    ASSERT_TRUE ((bool) calden.command ("play", "signal=sine:997:-20 script=1:play@0")["ok"]);
    ASSERT_TRUE (calden.open());

    const double expected = format.numChannels == 2 ? -20.0 : -23.0;
    bool seen = false;
    const auto page = calden.waitForPage ([expected] (const PageNode& p)
    {
        const auto m = readingOf (headReading (p, "LUFS-M"));
        return m.has_value() && std::abs (*m - expected) < 0.15;
    }, 90000, &seen);
    ASSERT_TRUE (seen) << "LUFS-M never read " << expected << "; it shows "
                       << (page.has_value() ? headReading (*page, "LUFS-M") : std::string ("no page"));
    EXPECT_EQ ((double) calden.command ("stats")["maxDeviation"], 0.0);
}

INSTANTIATE_TEST_SUITE_P (RatesAndLayouts, CaldenInHostAtFormat, testing::ValuesIn (plugtest::hostFormats()),
                          [] (const testing::TestParamInfo<plugtest::HostFormat>& info) { return info.param.name(); });

} // namespace
