// The Calden VST3 in the VST3 test host, as a digital audio workstation sees it: its factory and
// identity, its audio and what the hosted block does on the audio thread, its state through JUCE's
// wrapper, and under a virtual display with the real page helper its page, its frames and its
// editor's open and close cycles.

#include "HostProcess.h"
#include "HostileStateBlobs.h"
#include "LinkOut.h"

#include "support/juce/TempFolder.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/wait.h>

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

bool noHelperLeft (HostProcess& host)
{
    return waitUntil ([&] { return helpers (host).isEmpty() && helpers (host, "zombies").isEmpty(); }, 60000);
}

void saveScreenshot (const juce::String& name)
{
    const juce::File folder (BREVANT_SCREENSHOT_DIR);
    folder.createDirectory();
    juce::ChildProcess import;
    ASSERT_TRUE (import.start (juce::StringArray { "import", "-window", "root", folder.getChildFile (name).getFullPathName() }));
    EXPECT_TRUE (import.waitForProcessToFinish (20000)) << "import (imagemagick) could not save " << name;
}

/** The settings tree inside a component state as the wrapper hands it back (JUCE appends its own
    bytes after ours, which the tree reader does not look at). */
juce::ValueTree savedTree (HostProcess& host, const juce::String& id)
{
    juce::MemoryOutputStream bytes;
    EXPECT_TRUE (juce::Base64::convertFromBase64 (bytes, host.send ("save " + id)["component"].toString()));
    return juce::ValueTree::readFromData (bytes.getData(), bytes.getDataSize());
}

juce::String base64Of (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return juce::Base64::toBase64 (out.getData(), out.getDataSize());
}

/** A copy of the bundle whose page helper is the tap (HelperTap.cpp), which runs the real one
    behind itself and logs the channel to log. */
struct TappedBundle
{
    TappedBundle()
    {
        EXPECT_TRUE (juce::File (CALDEN_BUNDLE).copyDirectoryTo (bundle));
        const auto helperInBundle = bundle.getChildFile ("Contents/x86_64-linux/brevant-webview-helper");
        EXPECT_TRUE (helperInBundle.deleteFile() && juce::File (HELPER_TAP).copyFileTo (helperInBundle));
        EXPECT_TRUE (helperInBundle.setExecutePermission (true));
    }

    juce::StringArray environment() const
    {
        return { "BREVANT_HELPER_TAP_REAL=" + juce::File (CALDEN_BUNDLE).getChildFile ("Contents/x86_64-linux/brevant-webview-helper").getFullPathName(),
                 "BREVANT_HELPER_TAP_LOG=" + log.getFullPathName() };
    }

    /** Log lines from view to page that emitted the event name. */
    int emitted (const juce::String& name) const
    {
        juce::StringArray raw;
        raw.addLines (log.loadFileAsString());
        int n = 0;
        for (const auto& l : raw)
        {
            const auto words = juce::StringArray::fromTokens (l, " ", "");
            n += (words.size() >= 4 && words[1] == "out" && words[3] == name) ? 1 : 0;
        }
        return n;
    }

    bool pageAskedForItsState() const { return log.loadFileAsString().contains ("bc_getState"); }

    bmtest::TempFolder copy;
    juce::File bundle = copy.child ("Brevant Calden.vst3");
    juce::File log = copy.child ("channel.log");
};

class CaldenInHost : public testing::Test
{
protected:
    juce::StringArray environment (const juce::StringArray& more = {}) const
    {
        juce::StringArray e { "XDG_DATA_HOME=" + data.get().getFullPathName() };
        e.addArray (more);
        return e;
    }

    static juce::String load (HostProcess& host, const juce::String& bundle = CALDEN_BUNDLE)
    {
        const auto answer = host.send ("load " + quoted (bundle));
        EXPECT_TRUE ((bool) answer["ok"]) << text (answer);
        return answer["id"].toString();
    }

    bmtest::TempFolder data;
};

//==============================================================================
TEST_F (CaldenInHost, FactoryNamesTheMeterAndItsClasses)
{
    HostProcess host (environment());
    const auto answer = host.send ("probe " + quoted (CALDEN_BUNDLE));
    ASSERT_TRUE ((bool) answer["ok"]) << text (answer);
    std::cout << "factory: " << text (answer) << std::endl;

    EXPECT_EQ (answer["factory"]["vendor"], juce::var ("Brevant"));
    EXPECT_EQ (answer["factory"]["url"], juce::var ("https://" + juce::String (webhost::makerSiteHost)));
    EXPECT_EQ (answer["factory"]["email"], juce::var (""));
    EXPECT_EQ ((int) answer["factory"]["flags"], 16) << "Unicode strings";

    // ABCDEF01 9182FAEB, then "Brvt" and "Bcdn" for the processor; JUCE's controller id differs in
    // its second word.
    const auto* classes = answer["classes"].getArray();
    ASSERT_NE (classes, nullptr);
    ASSERT_GE (classes->size(), 2);
    const auto& processor = (*classes)[0];
    EXPECT_EQ (processor["cid"], juce::var ("ABCDEF019182FAEB427276744263646E"));
    EXPECT_EQ (processor["category"], juce::var ("Audio Module Class"));
    EXPECT_EQ (processor["subCategories"], juce::var ("Fx|Analyzer"));
    EXPECT_EQ (processor["name"], juce::var ("Brevant Calden"));
    EXPECT_EQ (processor["vendor"], juce::var ("Brevant"));
    EXPECT_EQ (processor["version"], juce::var ("1.0.0"));
    EXPECT_EQ ((*classes)[1]["cid"], juce::var ("ABCDEF011234ABCD427276744263646E"));
    EXPECT_EQ ((*classes)[1]["category"], juce::var ("Component Controller Class"));
    EXPECT_EQ ((*classes)[1]["subCategories"], juce::var ("Fx|Analyzer"));

    EXPECT_EQ (answer["unloaded"], juce::var (true)) << "the module stayed in memory after its release";
}

// A sine through the meter from the host's own audio thread, with a transport that plays, stops and
// jumps back: what comes out is what went in. What the hosted block does on the audio thread is
// exactly what it does for the probe plug-in, whose processBlock is empty: all of it is JUCE's.
// With Debian's JUCE 7.0.5 that is, per block, one allocation and one free in the plug-in's VST3
// wrapper (ClientBufferMapperData::setUpInputChannels copies each input bus's channel mapping, a
// std::vector, by value), the wrapper's lock on the processor's callback lock around processBlock,
// and three locks of the hosting side's MidiEventList (a juce::Array with a CriticalSection); plus
// the hosting side's HostBufferMapper growing its vectors on the first blocks.
TEST_F (CaldenInHost, SineComesOutUnchangedAndTheHostedBlockDoesOnlyWhatJuceDoes)
{
    HostProcess host (environment());
    const auto answer = host.send ("load " + quoted (CALDEN_BUNDLE));
    ASSERT_TRUE ((bool) answer["ok"]) << text (answer);
    EXPECT_EQ (answer["name"], juce::var ("Brevant Calden"));
    EXPECT_EQ (answer["vendor"], juce::var ("Brevant"));
    EXPECT_EQ (answer["version"], juce::var ("1.0.0"));
    EXPECT_EQ (answer["category"], juce::var ("Fx|Analyzer"));
    EXPECT_EQ ((int) answer["inputs"], 2);
    EXPECT_EQ ((int) answer["outputs"], 2);
    const auto layouts = answer["layouts"];
    EXPECT_EQ (layouts["mono/mono"], juce::var (true));
    EXPECT_EQ (layouts["stereo/stereo"], juce::var (true));
    EXPECT_EQ (layouts["mono/stereo"], juce::var (false));
    EXPECT_EQ (layouts["5.1/5.1"], juce::var (false));

    const auto calden = answer["id"].toString(), probe = load (host, PROBE_BUNDLE);
    constexpr int blocks = 200;
    for (const auto& id : { calden, probe })
        ASSERT_TRUE ((bool) host.send ("play " + id + " signal=sine:997:-20 blocks=" + juce::String (blocks)
                                       + " script=60:play@0,20:stop,60:play@0.25,60:play@30")["ok"]);
    for (const auto& id : { calden, probe })
        ASSERT_TRUE (waitUntil ([&] { return ! (bool) host.send ("stats " + id)["running"]; }, 60000));

    const auto stats = host.send ("stop " + calden), reference = host.send ("stop " + probe);
    std::cout << "calden: " << text (stats) << "\nprobe: " << text (reference) << std::endl;
    EXPECT_EQ ((int) stats["blocks"], blocks);
    EXPECT_EQ ((double) stats["maxDeviation"], 0.0) << "the meter changed the audio";
    EXPECT_NEAR ((double) stats["outputPeak"], 0.1, 0.001) << "a -20 dBFS sine came through";

    const auto counts = stats["realTime"], juceCounts = reference["realTime"];
    ASSERT_TRUE (counts.isObject()) << "the host was built without the real-time probe";
    for (const auto* key : { "allocations", "frees", "locks", "maxLocksPerBlock" })
        EXPECT_EQ ((int) counts[key], (int) juceCounts[key]) << key << " beyond what JUCE's code does for an empty block";
    EXPECT_LE ((int) counts["allocations"], blocks + 8) << "JUCE's wrapper allocates more than it did";
}

// The host saves and restores the meter's settings with its project: a saved state goes into another
// instance and comes back as the same settings; what the state check refuses changes nothing.
TEST_F (CaldenInHost, SettingsTravelThroughTheWrapperAndHostileStateChangesNothing)
{
    HostProcess host (environment());
    const auto first = load (host), second = load (host);

    const auto defaults = savedTree (host, first);
    ASSERT_TRUE (defaults.hasType ("BrevantCalden")) << defaults.toXmlString();
    EXPECT_EQ ((int) defaults["version"], 1);
    EXPECT_EQ (defaults.getChildWithName ("UI").getNumProperties(), 8);

    juce::ValueTree ui ("UI");
    ui.setProperty ("resolution", "fft", nullptr);
    ui.setProperty ("autoReset", false, nullptr);
    ui.setProperty ("extra", "kept", nullptr);
    juce::ValueTree project ("BrevantCalden");
    project.setProperty ("version", 1, nullptr);
    project.appendChild (ui, nullptr);
    ASSERT_TRUE ((bool) host.send ("restore " + first + " " + base64Of (project))["ok"]);

    const auto restored = savedTree (host, first).getChildWithName ("UI");
    EXPECT_EQ (restored["resolution"], juce::var ("fft"));
    EXPECT_EQ (restored["autoReset"], juce::var (false));
    EXPECT_EQ (restored["extra"], juce::var ("kept"));
    EXPECT_EQ (restored["target"], juce::var ("streaming")) << "missing keys get their defaults";

    const auto saved = host.send ("save " + first)["component"].toString();
    ASSERT_TRUE ((bool) host.send ("restore " + second + " " + saved)["ok"]);
    EXPECT_TRUE (savedTree (host, second).isEquivalentTo (savedTree (host, first)));

    const auto expectUnchanged = [&] (const void* bytes, size_t size)
    {
        ASSERT_TRUE ((bool) host.send ("restore " + second + " " + juce::Base64::toBase64 (bytes, size))["ok"]);
        EXPECT_TRUE (savedTree (host, second).getChildWithName ("UI").isEquivalentTo (restored)) << "the settings changed";
    };

    // The check's table: what it refuses changes nothing; what it accepts is read (a tree of the
    // plug-in's own type is taken), and must not end the host either.
    for (const auto& blob : bplugtest::stateBlobCases())
    {
        SCOPED_TRACE (blob.label);
        if (blob.expected != bplug::StateBlobProblem::none)
        {
            expectUnchanged (blob.bytes.data(), blob.bytes.size());
            continue;
        }
        const auto answer = host.send ("restore " + second + " " + juce::Base64::toBase64 (blob.bytes.data(), blob.bytes.size()));
        ASSERT_TRUE ((bool) answer["ok"]) << text (answer);
        ASSERT_TRUE ((bool) host.send ("restore " + second + " " + saved)["ok"]);
    }

    for (const auto& blob : bplugtest::randomBlobs (20, 2026))
        expectUnchanged (blob.data(), blob.size());

    ASSERT_TRUE ((bool) host.send ("restore " + second)["ok"]) << "an empty state";
    EXPECT_TRUE (savedTree (host, second).getChildWithName ("UI").isEquivalentTo (restored));
}

//==============================================================================
// The editor in a window, its page shown by the real helper, with a tap in the bundle in place of the
// helper that runs the real one behind itself and logs the channel: the page is served, its script
// asks for the state, and frames arrive at the editor's tick, the history on every 15th.
TEST_F (CaldenInHost, PageIsServedAndFramesArriveAtTheTick)
{
    const TappedBundle tapped;
    const auto& log = tapped.log;
    HostProcess host (environment (tapped.environment()));
    const auto id = load (host, tapped.bundle.getFullPathName());
    ASSERT_TRUE ((bool) host.send ("play " + id + " signal=noise:-18 script=1:play@0")["ok"]);
    ASSERT_TRUE ((bool) host.send ("open " + id)["ok"]);

    struct Line { double ms; juce::String direction, type, detail; bool hist; };
    const auto lines = [&]
    {
        std::vector<Line> result;
        juce::StringArray raw;
        raw.addLines (log.loadFileAsString());
        for (const auto& l : raw)
        {
            const auto words = juce::StringArray::fromTokens (l, " ", "");
            if (words.size() >= 4)
                result.push_back ({ words[0].getDoubleValue(), words[1], words[2], words[3], words.contains ("hist") });
        }
        return result;
    };
    const auto count = [] (const std::vector<Line>& ls, const char* direction, const char* type, const char* detail)
    {
        return (int) std::count_if (ls.begin(), ls.end(), [&] (const Line& l)
                                    { return l.direction == direction && l.type == type && l.detail == detail; });
    };

    // 150 frames after the page asked for its state: about five seconds at the tick.
    ASSERT_TRUE (waitUntil ([&]
    {
        const auto ls = lines();
        const auto asked = std::find_if (ls.begin(), ls.end(), [] (const Line& l) { return l.detail == "bc_getState"; });
        return asked != ls.end() && std::count_if (asked, ls.end(), [] (const Line& l) { return l.detail == "bc_frame"; }) >= 150;
    }, 60000)) << log.loadFileAsString().substring (0, 4000);
    saveScreenshot ("calden-in-host.png");

    const auto ls = lines();
    for (const auto* path : { "/", "/ui/app.js", "/ui/native-engine.js" })
        EXPECT_GE (count (ls, "in", "resource", path), 1) << path << " was never asked for";
    EXPECT_EQ (count (ls, "out", "resource", "404"), 0) << "the page asked for something not served";
    EXPECT_GE (count (ls, "out", "resource", "200"), 3);

    // The frames' intervals: the tick's 33 ms (a timer may come a little early after a late one,
    // and much later under load, so only the median is held to it, loosely).
    std::vector<double> intervals;
    std::vector<int> histTicks;
    double previous = -1.0;
    int frame = 0;
    for (const auto& l : ls)
    {
        if (l.detail != "bc_frame")
            continue;
        ++frame;
        if (l.hist)
            histTicks.push_back (frame);
        if (previous >= 0.0)
            intervals.push_back (l.ms - previous);
        previous = l.ms;
    }
    ASSERT_GE (intervals.size(), 89u);
    std::sort (intervals.begin(), intervals.end());
    const double median = intervals[intervals.size() / 2];
    std::cout << "bc_frame: " << frame << " frames, median interval " << median << " ms, "
              << 1000.0 / median << " Hz" << std::endl;
    EXPECT_GE (median, 30.0) << "frames come faster than the tick";
    EXPECT_LE (median, 100.0) << "frames come far slower than the tick";

    // The history rides on every frame while it has fewer than two values (the first ones wait for
    // three seconds of short-term loudness), then on every 15th frame only.
    std::size_t settled = 1;
    while (settled < histTicks.size() && histTicks[settled] - histTicks[settled - 1] == 1)
        ++settled;
    ASSERT_LT (settled + 2, histTicks.size()) << "the history never settled into its cadence";
    for (std::size_t i = settled + 1; i < histTicks.size(); ++i)
        EXPECT_EQ (histTicks[i] - histTicks[i - 1], 15) << "history on frames " << histTicks[i - 1] << " and " << histTicks[i];

    ASSERT_TRUE ((bool) host.send ("close " + id)["ok"]);
    EXPECT_TRUE (noHelperLeft (host)) << text (host.send ("helpers"));
}

TEST_F (CaldenInHost, TwentyOpenCloseCyclesLeaveNoHelper)
{
    HostProcess host (environment());
    const auto id = load (host);
    ASSERT_TRUE ((bool) host.send ("play " + id)["ok"]);

    for (int cycle = 0; cycle < 20; ++cycle)
    {
        SCOPED_TRACE (cycle);
        ASSERT_TRUE ((bool) host.send ("open " + id)["ok"]);
        // Half of them stay open until their helper runs.
        if (cycle % 2 == 1)
        {
            EXPECT_TRUE (waitUntil ([&] { return helpers (host).size() == 1; }, 60000));
        }
        ASSERT_TRUE ((bool) host.send ("close " + id)["ok"]);
    }

    EXPECT_TRUE (noHelperLeft (host)) << "left: " << text (host.send ("helpers"));
    EXPECT_TRUE ((bool) host.send ("stats " + id)["running"]) << "the audio stopped";
    const auto mapped = host.send ("maps")["libraries"];
    EXPECT_EQ (text (mapped), "[]") << "GTK, GLib or WebKit was loaded into the host";
}

// A host may unload the plug-in right after its last editor closed and its last instance went,
// while the editor's helper still takes its time writing the page's storage (the tap holds it until
// told). The close returns with the helper still at work; the unload waits for it (a thread of the
// unmapped module must not be left watching it, nor may it be killed mid-write): once let go it
// ends by itself, the module is gone, no helper is left running or a zombie, and the host ends
// normally.
TEST_F (CaldenInHost, UnloadingRightAfterTheEditorClosedWaitsForItsHelperToFinish)
{
    TappedBundle tapped;
    const auto hold = tapped.copy.child ("hold");
    auto settings = tapped.environment();
    settings.add ("BREVANT_HELPER_TAP_HOLD=" + hold.getFullPathName());
    HostProcess host (environment (settings));
    const auto id = load (host, tapped.bundle.getFullPathName());

    ASSERT_TRUE ((bool) host.send ("open " + id)["ok"]);
    ASSERT_TRUE (waitUntil ([&] { return tapped.pageAskedForItsState(); }, 90000)) << tapped.log.loadFileAsString().substring (0, 4000);
    const auto helper = helpers (host);
    ASSERT_EQ (helper.size(), 1);

    ASSERT_TRUE ((bool) host.send ("close " + id)["ok"]);
    EXPECT_FALSE (plugtest::hasEnded (helper[0])) << "the close waited for the helper, or killed it";
    ASSERT_TRUE ((bool) host.send ("unload " + id)["ok"]);
    ASSERT_TRUE ((bool) host.send ("quit unload")["ok"]);

    ASSERT_TRUE (hold.create());
    const auto unloaded = host.receive (180000);
    ASSERT_TRUE ((bool) unloaded["ok"]) << text (unloaded);
    EXPECT_EQ (text (unloaded["running"]), "[]");
    EXPECT_EQ (text (unloaded["zombies"]), "[]");
    EXPECT_EQ (text (unloaded["mapped"]), "[]") << "the module stayed loaded";
    EXPECT_TRUE (tapped.log.loadFileAsString().contains (" end reaped")) << "the helper was killed before it had finished";

    const auto status = host.waitForEnd (60000);
    ASSERT_TRUE (status.has_value());
    EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == 0) << "the host ended with status " << *status;
}

//==============================================================================
// What hosts run a meter at besides 48 kHz stereo: the audio comes out as it went in, and the editor
// opened meanwhile serves its page and sends it frames.
class CaldenInHostAtFormat : public CaldenInHost, public testing::WithParamInterface<plugtest::HostFormat> {};

TEST_P (CaldenInHostAtFormat, AudioPassesAndTheEditorSendsFrames)
{
    const auto format = GetParam();
    TappedBundle tapped;
    HostProcess host (environment (tapped.environment()));
    const auto answer = host.send ("load " + quoted (tapped.bundle.getFullPathName()) + " " + format.loadOptions());
    ASSERT_TRUE ((bool) answer["ok"]) << text (answer);
    EXPECT_EQ ((int) answer["inputs"], format.numChannels);
    EXPECT_EQ ((int) answer["outputs"], format.numChannels);
    const auto id = answer["id"].toString();

    ASSERT_TRUE ((bool) host.send ("play " + id + " signal=sine:997:-20 script=1:play@0")["ok"]);
    ASSERT_TRUE ((bool) host.send ("open " + id)["ok"]);
    ASSERT_TRUE (waitUntil ([&] { return tapped.pageAskedForItsState() && tapped.emitted ("bc_frame") >= 30; }, 90000))
        << tapped.log.loadFileAsString().substring (0, 4000);
    ASSERT_TRUE ((bool) host.send ("close " + id)["ok"]);

    const auto stats = host.send ("stop " + id);
    EXPECT_GT ((int) stats["blocks"], 0) << text (stats);
    EXPECT_EQ ((double) stats["maxDeviation"], 0.0) << "the meter changed the audio";
    EXPECT_NEAR ((double) stats["outputPeak"], 0.1, 0.001) << "a -20 dBFS sine came through";
    EXPECT_TRUE (noHelperLeft (host)) << text (host.send ("helpers"));
}

INSTANTIATE_TEST_SUITE_P (RatesAndLayouts, CaldenInHostAtFormat, testing::ValuesIn (plugtest::hostFormats()),
                          [] (const testing::TestParamInfo<plugtest::HostFormat>& info) { return info.param.name(); });

// A host restoring a project (undo, a preset, a snapshot) while the editor is open: the restore
// returns, the settings are the restored ones, and the editor goes on sending frames.
TEST_F (CaldenInHost, StateRestoredWhileTheEditorIsOpen)
{
    TappedBundle tapped;
    HostProcess host (environment (tapped.environment()));
    const auto id = load (host, tapped.bundle.getFullPathName());
    ASSERT_TRUE ((bool) host.send ("play " + id + " signal=noise:-18 script=1:play@0")["ok"]);
    ASSERT_TRUE ((bool) host.send ("open " + id)["ok"]);
    ASSERT_TRUE (waitUntil ([&] { return tapped.pageAskedForItsState() && tapped.emitted ("bc_frame") >= 10; }, 90000))
        << tapped.log.loadFileAsString().substring (0, 4000);

    auto project = savedTree (host, id);
    auto ui = project.getChildWithName ("UI");
    ASSERT_TRUE (ui.isValid()) << project.toXmlString();
    ui.setProperty ("resolution", "fft", nullptr);
    ui.setProperty ("target", "broadcast", nullptr);
    ui.setProperty ("autoReset", false, nullptr);

    const auto framesBefore = tapped.emitted ("bc_frame"), statesBefore = tapped.emitted ("bc_state");
    const auto restored = host.send ("restore " + id + " " + base64Of (project), 60000);
    ASSERT_TRUE ((bool) restored["ok"]) << text (restored);

    const auto now = savedTree (host, id).getChildWithName ("UI");
    EXPECT_EQ (now["resolution"], juce::var ("fft"));
    EXPECT_EQ (now["target"], juce::var ("broadcast"));
    EXPECT_EQ (now["autoReset"], juce::var (false));

    EXPECT_TRUE (waitUntil ([&] { return tapped.emitted ("bc_frame") >= framesBefore + 30; }, 60000))
        << "the editor stopped sending frames after the restore";
    std::cout << "bc_state sent to the page after the restore: " << tapped.emitted ("bc_state") - statesBefore << std::endl;

    ASSERT_TRUE ((bool) host.send ("close " + id)["ok"]);
    EXPECT_TRUE ((bool) host.send ("stats " + id)["running"]);
    EXPECT_TRUE (noHelperLeft (host)) << text (host.send ("helpers"));
}

} // namespace
