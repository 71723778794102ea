// Brevant Tandrel in the VST3 test host, on a virtual display with the real page helper: the page
// served and driven, the 33 ms events, open and close cycles, and a load that ends after its editor
// closed. What the page does is read from the page host's trace (BREVANT_WEBVIEW_TRACE).

#include "HostProcess.h"

#include "support/juce/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using plugtest::quoted;
using plugtest::text;

using plugtest::HostProcess;
using plugtest::waitUntil;

juce::Array<int> helpers (HostProcess& host, const char* which = "running")
{
    juce::Array<int> pids;
    const auto answer = host.send ("helpers");
    if (const auto* list = answer[which].getArray())
        for (const auto& p : *list)
            pids.add ((int) p);
    return pids;
}

/** A 16-bit stereo WAV of seeded noise, long enough that loading it takes a while. */
juce::File writeLongWav (const juce::File& file, int seconds)
{
    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.release(), 48000.0, 2, 16, {}, 0));
    juce::AudioBuffer<float> block (2, 48000);
    juce::Random random (16);

    for (int s = 0; s < seconds; ++s)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample (c, i, (random.nextFloat() - 0.5f) * 0.5f);

        writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples());
    }

    return file;
}

/** Saves what the display shows in the build's screenshot folder, for a person to look at. */
void saveScreenshot (const juce::String& name)
{
    const juce::File folder (BREVANT_SCREENSHOT_DIR);
    folder.createDirectory();
    juce::ChildProcess import;
    ASSERT_TRUE (import.start (juce::StringArray { "import", "-window", "root", folder.getChildFile (name).getFullPathName() }));
    EXPECT_TRUE (import.waitForProcessToFinish (20000)) << "import (imagemagick) could not save " << name;
}

class TandrelEditorInHost : public ::testing::Test
{
protected:
    juce::StringArray environment (const juce::StringArray& more = {}) const
    {
        juce::StringArray e { "BREVANT_WEBVIEW_TRACE=" + traceFile.getFullPathName(),
                              "XDG_DATA_HOME=" + temp.get().getFullPathName(),
                              // WebKitGTK paints nothing under the virtual display otherwise.
                              "WEBKIT_DISABLE_DMABUF_RENDERER=1" };
        e.addArray (more);
        return e;
    }

    /** Every trace line so far (of `what`, and of `view` when given). */
    juce::Array<juce::var> trace (const juce::String& what = {}, int view = 0) const
    {
        juce::Array<juce::var> lines;
        juce::StringArray raw;
        raw.addLines (traceFile.loadFileAsString());

        for (const auto& line : raw)
        {
            const auto v = juce::JSON::parse (line);
            if (v.isObject() && (what.isEmpty() || v["what"].toString() == what) && (view == 0 || (int) v["view"] == view))
                lines.add (v);
        }

        return lines;
    }

    /** Whether view's page called the native function `name` (ceiling timeoutMs for a hang). */
    bool waitForCall (int view, const juce::String& name, int timeoutMs = 180000) const
    {
        return waitUntil ([&]
        {
            for (const auto& line : trace ("call", view))
                if (line["name"].toString() == name)
                    return true;
            return false;
        }, timeoutMs);
    }

    int lastView() const
    {
        int view = 0;
        for (const auto& line : trace ("opened"))
            view = std::max (view, (int) line["view"]);
        return view;
    }

    static juce::String load (HostProcess& host)
    {
        const auto answer = host.send ("load " + quoted (TANDREL_BUNDLE));
        EXPECT_TRUE ((bool) answer["ok"]) << text (answer);
        return answer["id"].toString();
    }

    /** Opens the editor; the page host's number of its view. */
    int open (HostProcess& host, const juce::String& id) const
    {
        const auto answer = host.send ("open " + id);
        EXPECT_TRUE ((bool) answer["ok"]) << text (answer);
        return lastView();
    }

    /** The reference path in the instance's saved state. */
    static juce::String savedReferencePath (HostProcess& host, const juce::String& id)
    {
        juce::MemoryOutputStream blob;
        juce::Base64::convertFromBase64 (blob, host.send ("save " + id)["component"].toString());
        const auto state = juce::ValueTree::readFromData (blob.getData(), blob.getDataSize());
        return state.getChildWithName ("REFERENCE").getProperty ("path").toString();
    }

    bmtest::TempFolder temp;
    juce::File traceFile = temp.child ("trace.jsonl");
};

//==============================================================================
TEST_F (TandrelEditorInHost, PageIsServedAndReceivesFramesThenStateEveryTick)
{
    HostProcess host (environment());
    const auto id = load (host);
    ASSERT_TRUE ((bool) host.send ("play " + id + " signal=noise:-12 script=200:play@0")["ok"]);
    const auto view = open (host, id);
    ASSERT_GT (view, 0) << "no page host view was traced";

    ASSERT_TRUE (waitForCall (view, "bt_getState")) << "the page never asked for its state";

    juce::StringArray served;
    for (const auto& line : trace ("served", view))
        served.add (line["path"].toString());
    for (const auto& path : { "/", "/ui/native-engine.js", "/ui/globe-reactive.js", "/ui/app.js" })
        EXPECT_TRUE (served.contains (path)) << path << " was not served; served: " << served.joinIntoString (" ").toStdString();
    for (const auto& line : trace ("missing", view))
        EXPECT_EQ (line["path"].toString(), "/favicon.ico") << "the page asked for a file that is not there";

    // Two seconds of events once the page is live.
    const double start = (double) trace ("call", view).getFirst()["t"];
    ASSERT_TRUE (waitUntil ([&] { return trace ("sent", view).getLast()["t"].operator double() > start + 2000.0; }, 60000));

    juce::StringArray names;
    std::vector<double> frameTimes;
    for (const auto& line : trace ("sent", view))
    {
        const auto name = line["name"].toString();
        if (name != "bt_frames" && name != "bt_state")
            continue;
        names.add (name);
        if (name == "bt_frames" && (double) line["t"] >= start && (double) line["t"] <= start + 2000.0)
            frameTimes.push_back ((double) line["t"]);
    }

    ASSERT_GE (names.size(), 2);
    for (int i = 0; i + 1 < names.size(); i += 2)
    {
        ASSERT_EQ (names[i], "bt_frames") << "at event " << i;
        ASSERT_EQ (names[i + 1], "bt_state") << "at event " << i + 1;
    }

    // The timer's pace: what a loaded machine can only slow down, never speed up.
    ASSERT_GE (frameTimes.size(), 2u);
    const double rate = 1000.0 * (double) (frameTimes.size() - 1) / (frameTimes.back() - frameTimes.front());
    std::cout << "bt_frames at " << rate << " Hz over the page's first two seconds" << std::endl;
    EXPECT_LE (rate, 1000.0 / 33.0 * 1.1);

    // The page's browser stays in the helper. (GLib, GIO and GdkPixbuf do come in, with FFmpeg's
    // SVG decoder that the reference reader links.)
    const auto maps = host.send ("maps");
    if (const auto* mapped = maps["libraries"].getArray())
    {
        for (const auto& library : *mapped)
            for (const auto* name : { "libgtk", "libgdk-", "libgdk_x11", "libwebkit", "libjavascriptcore" })
                EXPECT_FALSE (library.toString().contains (name)) << library.toString() << " was loaded into the host";
    }

    saveScreenshot ("tandrel-editor.png");
    ASSERT_TRUE ((bool) host.send ("close " + id)["ok"]);
}

TEST_F (TandrelEditorInHost, TwentyOpenCloseCyclesLeaveNoHelper)
{
    HostProcess host (environment());
    const auto id = load (host);
    ASSERT_TRUE ((bool) host.send ("play " + id)["ok"]);

    for (int cycle = 0; cycle < 20; ++cycle)
    {
        SCOPED_TRACE (cycle);
        const auto view = open (host, id);

        // Half of them close before their page has loaded.
        if (cycle % 2 == 1)
        {
            ASSERT_TRUE (waitForCall (view, "bt_getState"));
        }

        ASSERT_TRUE ((bool) host.send ("close " + id)["ok"]);
    }

    EXPECT_TRUE (waitUntil ([&] { return helpers (host).isEmpty() && helpers (host, "zombies").isEmpty(); }, 60000))
        << "left: " << text (host.send ("helpers"));
    EXPECT_EQ (trace ("opened").size(), 20);
    EXPECT_EQ (trace ("closed").size(), 20);
    EXPECT_TRUE ((bool) host.send ("stats " + id)["running"]) << "the audio stopped";
}

// The page asks for a long reference and the editor closes while it loads: the host carries on, the
// answer goes nowhere, and the reference becomes the instance's current one.
TEST_F (TandrelEditorInHost, LoadThatEndsAfterTheEditorClosed)
{
    const auto reference = writeLongWav (temp.child ("long reference.wav"), 240);
    const auto script = temp.child ("load.js");
    script.replaceWithText ("(function () {\n"
                            "  function go () {\n"
                            "    var b = window.__JUCE__ && window.__JUCE__.backend;\n"
                            "    if (! b) { setTimeout (go, 10); return; }\n"
                            "    b.emitEvent ('__juce__invoke', { name: 'bt_loadReference', params: ["
                            + juce::JSON::toString (reference.getFullPathName()) + "], resultId: 4242 });\n"
                            "  }\n"
                            "  window.addEventListener ('load', go);\n"
                            "}) ();\n");

    HostProcess host (environment ({ "BREVANT_WEBVIEW_TEST_SCRIPT=" + script.getFullPathName() }));
    const auto id = load (host);
    ASSERT_TRUE ((bool) host.send ("play " + id)["ok"]);
    const auto view = open (host, id);
    ASSERT_TRUE (waitForCall (view, "bt_loadReference"));
    ASSERT_TRUE ((bool) host.send ("close " + id)["ok"]);
    EXPECT_NE (savedReferencePath (host, id), reference.getFullPathName()) << "the load ended before the close: nothing late was tested";

    ASSERT_TRUE (waitUntil ([&] { return savedReferencePath (host, id) == reference.getFullPathName(); }, 60000))
        << "the reference never became current";
    EXPECT_TRUE (host.isRunning());
    EXPECT_TRUE ((bool) host.send ("stats " + id)["running"]);
    EXPECT_TRUE (waitUntil ([&] { return helpers (host).isEmpty() && helpers (host, "zombies").isEmpty(); }, 60000));

    // A new editor's page finds it current.
    const auto next = open (host, id);
    ASSERT_TRUE (waitForCall (next, "bt_getState"));
    ASSERT_TRUE ((bool) host.send ("close " + id)["ok"]);
}

//==============================================================================
// What hosts run the plug-in at besides 48 kHz stereo: the default monitoring hands the mix back
// unchanged, and the editor opened meanwhile serves its page and sends it frames and state.
class TandrelEditorInHostAtFormat : public TandrelEditorInHost, public ::testing::WithParamInterface<plugtest::HostFormat> {};

TEST_P (TandrelEditorInHostAtFormat, MixPassesAndTheEditorSendsFrames)
{
    const auto format = GetParam();
    HostProcess host (environment());
    const auto answer = host.send ("load " + quoted (TANDREL_BUNDLE) + " " + format.loadOptions());
    ASSERT_TRUE ((bool) answer["ok"]) << text (answer);
    EXPECT_EQ ((int) answer["inputs"], format.numChannels);
    EXPECT_EQ ((int) answer["outputs"], format.numChannels);
    const auto id = answer["id"].toString();

    ASSERT_TRUE ((bool) host.send ("play " + id + " signal=noise:-12 script=1:play@0")["ok"]);
    const auto view = open (host, id);
    ASSERT_TRUE (waitForCall (view, "bt_getState", 300000)) << "the page never asked for its state";

    const auto sentAfterTheCall = [&] (const char* name)
    {
        const double asked = (double) trace ("call", view).getFirst()["t"];
        int n = 0;
        for (const auto& line : trace ("sent", view))
            n += (line["name"].toString() == name && (double) line["t"] >= asked) ? 1 : 0;
        return n;
    };
    EXPECT_TRUE (waitUntil ([&] { return sentAfterTheCall ("bt_frames") >= 30 && sentAfterTheCall ("bt_state") >= 30; }, 60000))
        << "frames " << sentAfterTheCall ("bt_frames") << ", states " << sentAfterTheCall ("bt_state");
    ASSERT_TRUE ((bool) host.send ("close " + id)["ok"]);

    const auto stats = host.send ("stop " + id);
    EXPECT_GT ((int) stats["blocks"], 0) << text (stats);
    EXPECT_EQ ((double) stats["maxDeviation"], 0.0) << text (stats);
    EXPECT_GT ((double) stats["outputPeak"], 0.1) << text (stats);
    EXPECT_TRUE (waitUntil ([&] { return helpers (host).isEmpty() && helpers (host, "zombies").isEmpty(); }, 60000));
}

INSTANTIATE_TEST_SUITE_P (RatesAndLayouts, TandrelEditorInHostAtFormat, ::testing::ValuesIn (plugtest::hostFormats()),
                          [] (const ::testing::TestParamInfo<plugtest::HostFormat>& info) { return info.param.name(); });

// A host restoring a project while the editor is open: the restore returns, the instance takes the
// project's reference, and the editor goes on sending its events.
TEST_F (TandrelEditorInHost, StateRestoredWhileTheEditorIsOpen)
{
    const auto reference = writeLongWav (temp.child ("restored reference.wav"), 5);
    HostProcess host (environment());
    const auto id = load (host);
    ASSERT_TRUE ((bool) host.send ("play " + id)["ok"]);
    const auto view = open (host, id);
    ASSERT_TRUE (waitForCall (view, "bt_getState", 300000));

    juce::MemoryOutputStream saved;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (saved, host.send ("save " + id)["component"].toString()));
    auto project = juce::ValueTree::readFromData (saved.getData(), saved.getDataSize());
    auto referenceTree = project.getChildWithName ("REFERENCE");
    ASSERT_TRUE (referenceTree.isValid()) << project.toXmlString();
    referenceTree.setProperty ("path", reference.getFullPathName(), nullptr);
    juce::MemoryOutputStream bytes;
    project.writeToStream (bytes);

    const auto sentBefore = trace ("sent", view).size();
    const auto restored = host.send ("restore " + id + " " + juce::Base64::toBase64 (bytes.getData(), bytes.getDataSize()), 60000);
    ASSERT_TRUE ((bool) restored["ok"]) << text (restored);

    EXPECT_TRUE (waitUntil ([&] { return savedReferencePath (host, id) == reference.getFullPathName(); }, 60000))
        << "the restored reference never became current";
    EXPECT_TRUE (waitUntil ([&] { return trace ("sent", view).size() >= sentBefore + 60; }, 60000))
        << "the editor stopped sending events after the restore";

    ASSERT_TRUE ((bool) host.send ("close " + id)["ok"]);
    EXPECT_TRUE ((bool) host.send ("stats " + id)["running"]);
}

} // namespace
