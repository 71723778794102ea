// The reference plug-in end to end: the Tandrel VST3 in the test host with its real page helper,
// restored from a project whose reference is a generated file, a generated programme playing
// through the host's scripted play head, the page read through the accessibility bus and driven
// by clicks and keys made by the X server, the host recording every parameter change.

#include "HostedEditor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using plugtest::text;
using pageprobe::HostedEditor;
using pageprobe::PageNode;

/** A minute of a stereo 220 Hz sine at −18 dBFS, 48 kHz, 16-bit WAV: it still plays when the
    test switches to it. */
bool writeReference (const juce::File& file)
{
    constexpr double rate = 48000.0;
    juce::AudioBuffer<float> buffer (2, (int) (rate * 60));

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto v = (float) (0.125893 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * i / rate));
        buffer.setSample (0, i, v);
        buffer.setSample (1, i, v);
    }

    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 2, 16, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

/** The plug-in's saved state with its reference set to file, as a project would hold it. */
juce::String stateWithReference (const juce::String& savedBase64, const juce::File& file)
{
    juce::MemoryOutputStream saved;

    if (! juce::Base64::convertFromBase64 (saved, savedBase64))
        return {};

    auto tree = juce::ValueTree::readFromData (saved.getData(), saved.getDataSize());
    auto reference = tree.getChildWithName ("REFERENCE");

    if (! reference.isValid())
        return {};

    reference.setProperty ("path", file.getFullPathName(), nullptr);
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return juce::Base64::toBase64 (out.getData(), out.getDataSize());
}

/** The options of the reference list, when it is open. */
std::vector<const PageNode*> listedReferences (const PageNode& page)
{
    std::vector<const PageNode*> options;

    if (const auto* list = page.findById ("refList"))
        for (const auto& item : list->children)
            options.push_back (&item);

    return options;
}

/** The library as the page lists it: exactly one entry, current, its name (the entry's content:
    title, length, format, peak, loudness) starting with the title. */
bool listsOnlyCurrent (const PageNode& page, const std::string& title)
{
    const auto options = listedReferences (page);
    return options.size() == 1 && options[0]->selected && options[0]->name.rfind (title + " ", 0) == 0;
}

/** The reference picker says this title is the current reference. */
bool pickerShows (const PageNode& page, const std::string& title)
{
    const auto* picker = page.findById ("refMid");
    return picker != nullptr && picker->name.size() >= title.size()
        && picker->name.compare (picker->name.size() - title.size(), title.size(), title) == 0;
}

/** Clicks the middle of the reference picker, between its two arrow buttons (where the bus says
    the picker itself is drawn is off: WebKitGTK misplaces that element). */
bool clickPicker (HostedEditor& editor, const PageNode& page)
{
    const auto* previous = page.findById ("prevRef");
    const auto* next = page.findById ("nextRef");

    if (previous == nullptr || next == nullptr)
        return false;

    const auto left = editor.bus().extentsInWindow (previous->ref);
    const auto right = editor.bus().extentsInWindow (next->ref);

    if (! left.has_value() || ! right.has_value() || right->x <= left->x + left->width)
        return false;

    return editor.click ((left->x + left->width + right->x) / 2, left->y + left->height / 2);
}

/** The Source parameter's changes the host heard, as values. */
std::vector<double> sourceChanges (const juce::var& heard)
{
    std::vector<double> values;

    if (const auto* changes = heard["changes"].getArray())
        for (const auto& c : *changes)
            if (c["name"].toString() == "Source")
                values.push_back ((double) c["value"]);

    return values;
}

TEST (TandrelPageInHost, RestoredReferenceIsListedPlayedAndRebuiltWithoutTouchingTheProject)
{
    bmtest::TempFolder folder;
    const auto referenceFile = folder.child ("Harbour lights.wav");
    ASSERT_TRUE (writeReference (referenceFile));
    const std::string title = "Harbour lights";

    HostedEditor tandrel (TANDREL_BUNDLE);
    ASSERT_TRUE (tandrel.ok()) << text (tandrel.loaded());
    ASSERT_TRUE (tandrel.bus().isConnected()) << "no accessibility bus: the test runs inside dbus-run-session and needs at-spi2-core";

    // The host restores a project whose reference is the generated file, then plays its first 20 s
    // over and over, as a host loops a passage: inside the 60 s reference, so that B is there to be
    // heard however long the page takes to get to it.
    const auto state = stateWithReference (tandrel.command ("save")["component"].toString(), referenceFile);
    ASSERT_TRUE (state.isNotEmpty()) << "the saved state has no REFERENCE";
    ASSERT_TRUE ((bool) tandrel.command ("restore", state)["ok"]);
    ASSERT_TRUE ((bool) tandrel.command ("play", "signal=sine:997:-20 script=1875:play@0,loop")["ok"]);
    tandrel.command ("params");   // what the restore itself set

    ASSERT_TRUE (tandrel.open());
    bool seen = false;
    auto page = tandrel.waitForPage ([&] (const PageNode& p) { return pickerShows (p, title); }, 90000, &seen);
    ASSERT_TRUE (seen) << "the restored reference was never shown:\n" << pageprobe::describe (page);

    // Source A passes the programme through unchanged.
    const auto before = tandrel.command ("stats");
    EXPECT_EQ ((double) before["maxDeviation"], 0.0) << text (before);

    // Listed and current by its name, once the list is opened with a click (which also gives the
    // page the keyboard).
    ASSERT_TRUE (clickPicker (tandrel, *page));
    page = tandrel.waitForPage ([&] (const PageNode& p) { return listsOnlyCurrent (p, title); }, 60000, &seen);
    ASSERT_TRUE (seen) << "the list does not hold the one current reference:\n" << pageprobe::describe (page);

    // "B" switches to the reference: the host records the Source parameter going to B and hears
    // the reference. WebKitGTK leaves the page's "Listening" marks out of the accessibility
    // tree; the screenshot shows them.
    ASSERT_TRUE (tandrel.press ("Escape"));
    ASSERT_TRUE (tandrel.press ("b"));
    std::vector<double> switched;
    ASSERT_TRUE (plugtest::waitUntil ([&]
    {
        const auto heard = sourceChanges (tandrel.command ("params"));
        switched.insert (switched.end(), heard.begin(), heard.end());
        return ! switched.empty();
    }, 60000)) << "the host heard no Source change from \"B\"";
    EXPECT_EQ (switched, std::vector<double> { 1.0 });
    // Only the reference reaches −18 dBFS (a peak of 0.126); the programme peaks at 0.1.
    ASSERT_TRUE (plugtest::waitUntil ([&] { return (double) tandrel.command ("stats")["outputPeak"] > 0.12; }, 60000))
        << "the host does not hear the reference: " << text (tandrel.command ("stats"));
    juce::Thread::sleep (500);   // the page's 420 ms flash
    EXPECT_TRUE (tandrel.screenshot ("tandrel-in-host-reference.png"));

    // Closing and opening again rebuilds the one-entry library from the plug-in, and touches no
    // parameter: nothing reaches the host while the page starts, mirrors the state and refreshes
    // (counted in the host's audio blocks: 300 of them, 3.2 s, after the library is back).
    ASSERT_TRUE (tandrel.close());
    ASSERT_TRUE (tandrel.open());
    page = tandrel.waitForPage ([&] (const PageNode& p) { return pickerShows (p, title); }, 90000, &seen);
    ASSERT_TRUE (seen) << "the reopened page lost the reference:\n" << pageprobe::describe (page);

    ASSERT_TRUE (clickPicker (tandrel, *page));
    page = tandrel.waitForPage ([&] (const PageNode& p) { return listsOnlyCurrent (p, title); }, 60000, &seen);
    ASSERT_TRUE (seen) << "the rebuilt library is not the one current reference:\n" << pageprobe::describe (page);

    const auto blocks = (juce::int64) tandrel.command ("stats")["blocks"];
    ASSERT_TRUE (plugtest::waitUntil ([&] { return (juce::int64) tandrel.command ("stats")["blocks"] >= blocks + 300; }, 60000));
    const auto heard = tandrel.command ("params");
    EXPECT_EQ (heard["changes"].size(), 0) << text (heard);
    EXPECT_EQ (heard["gestures"].size(), 0) << text (heard);
    EXPECT_TRUE (tandrel.screenshot ("tandrel-in-host-reopened.png"));
}

// The host restores a project while the editor is open (undo, a preset, a snapshot): the page
// shows the project's reference without being reopened.
TEST (TandrelPageInHost, ProjectRestoredWhileTheEditorIsOpenIsShown)
{
    bmtest::TempFolder folder;
    const auto referenceFile = folder.child ("Night ferry.wav");
    ASSERT_TRUE (writeReference (referenceFile));
    const std::string title = "Night ferry";

    HostedEditor tandrel (TANDREL_BUNDLE);
    ASSERT_TRUE (tandrel.ok()) << text (tandrel.loaded());
    ASSERT_TRUE (tandrel.bus().isConnected()) << "no accessibility bus: the test runs inside dbus-run-session and needs at-spi2-core";
    ASSERT_TRUE ((bool) tandrel.command ("play", "signal=sine:997:-20 script=1:play@0")["ok"]);
    ASSERT_TRUE (tandrel.open());

    bool seen = false;
    auto page = tandrel.waitForPage ([] (const PageNode& p) { return p.findById ("refMid") != nullptr; }, 90000, &seen);
    ASSERT_TRUE (seen) << "the page never showed its reference picker:\n" << pageprobe::describe (page);
    ASSERT_FALSE (pickerShows (*page, title));

    const auto state = stateWithReference (tandrel.command ("save")["component"].toString(), referenceFile);
    ASSERT_TRUE (state.isNotEmpty()) << "the saved state has no REFERENCE";
    ASSERT_TRUE ((bool) tandrel.command ("restore", state)["ok"]);

    page = tandrel.waitForPage ([&] (const PageNode& p) { return pickerShows (p, title); }, 60000, &seen);
    ASSERT_TRUE (seen) << "the open page never showed the restored reference:\n" << pageprobe::describe (page);
    EXPECT_TRUE (tandrel.screenshot ("tandrel-in-host-restored-while-open.png"));
    EXPECT_TRUE ((bool) tandrel.command ("stats")["running"]);
}

} // namespace
