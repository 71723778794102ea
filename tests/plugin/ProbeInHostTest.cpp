// The probe plug-in in the VST3 test host, on a virtual display with the real page helper: what a
// digital audio workstation sees of a plug-in built on the plug-in base.

#include "HostProcess.h"
#include "HostileStateBlobs.h"

#include "support/juce/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>

namespace plugtest
{
namespace
{
using plugtest::quoted;
using plugtest::text;

/** Readable failure messages for answers. */
/** Saves what the display shows in the build's screenshot folder, for a person to look at. */
void saveScreenshot (const juce::String& name)
{
    const juce::File folder (BREVANT_SCREENSHOT_DIR);
    folder.createDirectory();
    juce::ChildProcess import;
    ASSERT_TRUE (import.start (juce::StringArray { "import", "-window", "root", folder.getChildFile (name).getFullPathName() }));
    EXPECT_TRUE (import.waitForProcessToFinish (20000)) << "import (imagemagick) could not save " << name;
}

/** The helpers' pids among the host's children (its "helpers" command). */
juce::Array<int> helpers (HostProcess& host, const char* which = "running")
{
    juce::Array<int> pids;
    const auto answer = host.send ("helpers");

    if (const auto* list = answer[which].getArray())
        for (const auto& p : *list)
            pids.add ((int) p);

    return pids;
}

class ProbeInHost : public ::testing::Test
{
protected:
    /** Each test's own page profiles and probe report. */
    juce::StringArray environment (const juce::StringArray& more = {}) const
    {
        juce::StringArray e { report.environmentSetting(), "XDG_DATA_HOME=" + data.get().getFullPathName() };
        e.addArray (more);
        return e;
    }

    /** Loads the probe; its instance id. */
    static int load (HostProcess& host, const juce::String& bundle = PROBE_BUNDLE)
    {
        const auto answer = host.send ("load " + quoted (bundle));
        EXPECT_TRUE ((bool) answer["ok"]) << text (answer);
        return (int) answer["id"];
    }

    /** Opens the editor of instance id; the probe's number of that editor. */
    int open (HostProcess& host, int id) const
    {
        const auto answer = host.send ("open " + juce::String (id));
        EXPECT_TRUE ((bool) answer["ok"]) << text (answer);
        return report.lastEditor();
    }

    /** Waits until editor's page answered a round trip. */
    void expectPageAnswered (int editor) const
    {
        ASSERT_TRUE (report.waitFor ("roundtrip", editor)) << "editor " << editor << " never answered from its page";
        EXPECT_EQ (report.find ("roundtrip", editor).getFirst()["detail"], juce::var (true));
    }

    bmtest::TempFolder data;
    ProbeReport report;
};

//==============================================================================
TEST_F (ProbeInHost, FactoryDescribesTheProbeAndTheModuleUnloads)
{
    HostProcess host (environment());
    const auto answer = host.send ("probe " + quoted (PROBE_BUNDLE));
    ASSERT_TRUE ((bool) answer["ok"]) << text (answer);
    std::cout << "factory: " << text (answer) << std::endl;

    EXPECT_EQ (answer["factory"]["vendor"], juce::var ("Brevant"));
    EXPECT_EQ (answer["factory"]["url"], juce::var ("https://brevant.example"));
    EXPECT_EQ (answer["factory"]["email"], juce::var (""));
    EXPECT_EQ ((int) answer["factory"]["flags"], 16) << "the factory should say its strings are Unicode";

    // The class identifiers follow from the manufacturer code "Brvt" and the plug-in code "Bprb".
    const auto* classes = answer["classes"].getArray();
    ASSERT_NE (classes, nullptr);
    ASSERT_GE (classes->size(), 2);
    EXPECT_EQ ((*classes)[0]["cid"], juce::var ("ABCDEF019182FAEB4272767442707262"));
    EXPECT_EQ ((*classes)[0]["category"], juce::var ("Audio Module Class"));
    EXPECT_EQ ((*classes)[0]["subCategories"], juce::var ("Fx|Analyzer"));
    EXPECT_EQ ((*classes)[0]["name"], juce::var ("Brevant Probe"));
    EXPECT_EQ ((*classes)[0]["version"], juce::var ("0.9.1"));
    EXPECT_EQ ((*classes)[1]["cid"], juce::var ("ABCDEF011234ABCD4272767442707262"));
    EXPECT_EQ ((*classes)[1]["category"], juce::var ("Component Controller Class"));

    // A module exporting unique symbols would stay mapped for the life of the host.
    EXPECT_EQ (answer["unloaded"], juce::var (true)) << "the module stayed in memory after its release";
}

TEST_F (ProbeInHost, HostSeesItsIdentityLayoutsAndUnchangedAudio)
{
    HostProcess host (environment());
    const auto answer = host.send ("load " + quoted (PROBE_BUNDLE));
    ASSERT_TRUE ((bool) answer["ok"]) << text (answer);

    EXPECT_EQ (answer["name"], juce::var ("Brevant Probe"));
    EXPECT_EQ (answer["vendor"], juce::var ("Brevant"));
    EXPECT_EQ (answer["version"], juce::var ("0.9.1"));
    EXPECT_EQ ((int) answer["inputs"], 2);
    EXPECT_EQ ((int) answer["outputs"], 2);

    const auto layouts = answer["layouts"];
    EXPECT_EQ (layouts["mono/mono"], juce::var (true));
    EXPECT_EQ (layouts["stereo/stereo"], juce::var (true));
    EXPECT_EQ (layouts["mono/stereo"], juce::var (false));
    EXPECT_EQ (layouts["stereo/mono"], juce::var (false));
    EXPECT_EQ (layouts["5.1/5.1"], juce::var (false));

    // 80 blocks of noise from the host's own audio thread, through a transport that plays, stops
    // and jumps back: what comes out is what went in.
    const auto id = juce::String ((int) answer["id"]);
    ASSERT_TRUE ((bool) host.send ("play " + id + " signal=noise:-6 blocks=80 script=30:play@0,20:stop,30:play@0.25")["ok"]);
    ASSERT_TRUE (waitUntil ([&] { return ! (bool) host.send ("stats " + id)["running"]; }, 60000));

    const auto stats = host.send ("stop " + id);
    EXPECT_EQ ((int) stats["blocks"], 80) << text (stats);
    EXPECT_EQ ((double) stats["maxDeviation"], 0.0) << "the probe changed the audio";
    EXPECT_GT ((double) stats["outputPeak"], 0.25) << "no audio came through";
}

TEST_F (ProbeInHost, StateGoesFromOneInstanceToAnotherAndHostileStateChangesNothing)
{
    HostProcess host (environment());
    const auto first = juce::String (load (host)), second = juce::String (load (host));

    const auto saved = host.send ("save " + first)["component"].toString();
    ASSERT_TRUE (saved.isNotEmpty());
    ASSERT_TRUE ((bool) host.send ("restore " + second + " " + saved)["ok"]);
    EXPECT_EQ (host.send ("save " + second)["component"].toString(), saved) << "the second instance did not take the first one's state";

    // Through the host and JUCE's wrapper to the probe: every blob of the state check's table (those
    // it accepts are trees of other types), seeded random bytes, and the saved state cut short at
    // every length. None of them may change the state or end the host.
    const auto restoreAndExpectUnchanged = [&] (const void* bytes, size_t size)
    {
        const auto answer = host.send ("restore " + second + " " + juce::Base64::toBase64 (bytes, size));
        ASSERT_TRUE ((bool) answer["ok"]) << text (answer);
        EXPECT_EQ (host.send ("save " + second)["component"].toString(), saved) << "the state changed";
    };

    for (const auto& blob : bplugtest::stateBlobCases())
    {
        SCOPED_TRACE (blob.label);
        restoreAndExpectUnchanged (blob.bytes.data(), blob.bytes.size());
    }

    for (const auto& blob : bplugtest::randomBlobs (40, 2024))
        restoreAndExpectUnchanged (blob.data(), blob.size());

    juce::MemoryOutputStream whole;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (whole, saved));

    for (size_t length = 1; length < whole.getDataSize(); ++length)
    {
        SCOPED_TRACE ("cut to " + juce::String ((int) length) + " bytes");
        restoreAndExpectUnchanged (whole.getData(), length);
    }
}

TEST_F (ProbeInHost, TwoInstancesServeTheirPagesAndAnswerAtOnce)
{
    HostProcess host (environment());
    const auto first = load (host), second = load (host);
    const auto firstEditor = open (host, first);
    const auto secondEditor = open (host, second);

    for (const auto editor : { firstEditor, secondEditor })
    {
        SCOPED_TRACE (editor);
        expectPageAnswered (editor);
        EXPECT_FALSE (report.find ("served", editor).isEmpty());
        ASSERT_TRUE (report.waitFor ("ticks", editor)) << "the page saw fewer than 10 events from its editor";
        ASSERT_TRUE (report.waitFor ("frame", editor));
    }

    saveScreenshot ("probe-two-editors.png");
    EXPECT_EQ (helpers (host).size(), 2);
    const auto mapped = host.send ("maps")["libraries"];
    EXPECT_EQ (text (mapped), "[]") << "GTK, GLib or WebKit was loaded into the host";

    // Deleting the instances (editors still open) leaves no helper behind.
    ASSERT_TRUE ((bool) host.send ("unload " + juce::String (first))["ok"]);
    ASSERT_TRUE ((bool) host.send ("unload " + juce::String (second))["ok"]);
    EXPECT_TRUE (waitUntil ([&] { return helpers (host).isEmpty() && helpers (host, "zombies").isEmpty(); }, 60000))
        << "left: " << text (host.send ("helpers"));
    // Every instance made (the host's scan makes one of its own too) was deleted.
    juce::StringArray created, deleted;
    for (const auto& line : report.find ("created"))
        created.add (line["instance"].toString());
    for (const auto& line : report.find ("deleted"))
        deleted.add (line["instance"].toString());
    created.sort (false);
    deleted.sort (false);
    EXPECT_EQ (created.joinIntoString (","), deleted.joinIntoString (","));
}

TEST_F (ProbeInHost, TwentyOpenCloseCyclesLeaveNoHelper)
{
    HostProcess host (environment());
    const auto id = juce::String (load (host));
    ASSERT_TRUE ((bool) host.send ("play " + id)["ok"]);

    for (int cycle = 0; cycle < 20; ++cycle)
    {
        SCOPED_TRACE (cycle);
        const auto editor = open (host, id.getIntValue());

        // Half of them close before their page has loaded.
        if (cycle % 2 == 1)
            expectPageAnswered (editor);

        ASSERT_TRUE ((bool) host.send ("close " + id)["ok"]);
    }

    EXPECT_TRUE (waitUntil ([&] { return helpers (host).isEmpty() && helpers (host, "zombies").isEmpty(); }, 60000))
        << "left: " << text (host.send ("helpers"));
    EXPECT_TRUE ((bool) host.send ("stats " + id)["running"]) << "the audio stopped";
}

// A host closes editors on its GUI thread: closing never waits for the page's helper, whether the
// page keeps its storage (Calden) or not (the probe, Tandrel). A helper that cannot run any more
// (stopped) is still there when the close returns: a close that waited for it would have killed it
// at the end of its wait, or never returned. Once it may run again it ends and is reaped.
TEST_F (ProbeInHost, ClosingDoesNotWaitForTheHelper)
{
    for (const auto* bundle : { PROBE_BUNDLE, CALDEN_BUNDLE, TANDREL_BUNDLE })
    {
        SCOPED_TRACE (bundle);
        HostProcess host (environment());
        const auto id = juce::String (load (host, bundle));
        ASSERT_TRUE ((bool) host.send ("open " + id)["ok"]);
        ASSERT_TRUE (waitUntil ([&] { return helpers (host).size() == 1; }, 60000));

        const auto running = helpers (host);
        ::kill (running[0], SIGSTOP);

        const auto closed = host.send ("close " + id, 60000);
        const bool helperStillThere = ! hasEnded (running[0]);
        ::kill (running[0], SIGCONT);

        ASSERT_TRUE ((bool) closed["ok"]) << text (closed);
        EXPECT_TRUE (helperStillThere) << "the close returned only after the helper had ended";
        std::cout << "close took " << (double) closed["ms"] << " ms" << std::endl;
        EXPECT_TRUE (waitUntil ([&] { return helpers (host).isEmpty() && helpers (host, "zombies").isEmpty(); }, 60000));
    }
}

TEST_F (ProbeInHost, KillingTheHostEndsTheHelper)
{
    HostProcess host (environment());
    const auto id = load (host);
    expectPageAnswered (open (host, id));

    const auto running = helpers (host);
    ASSERT_EQ (running.size(), 1);
    host.kill();

    EXPECT_TRUE (waitUntil ([&] { return hasEnded (running[0]); }, 60000)) << "the helper outlived its host";
}

TEST_F (ProbeInHost, KillingTheHelperLeavesTheHostWorking)
{
    HostProcess host (environment());
    const auto id = juce::String (load (host));
    ASSERT_TRUE ((bool) host.send ("play " + id)["ok"]);

    // With the editor closed at once, before the host has seen the helper go (twice: whether the
    // host has by then heard from the X server about the helper's window is a race), and after.
    for (const bool closeAtOnce : { true, true, false })
    {
        SCOPED_TRACE (closeAtOnce ? "closed at once" : "closed later");
        expectPageAnswered (open (host, id.getIntValue()));
        const auto helper = helpers (host);
        ASSERT_EQ (helper.size(), 1);
        ::kill (helper[0], SIGKILL);

        if (! closeAtOnce)
        {
            ASSERT_TRUE (waitUntil ([&] { return hasEnded (helper[0]); }, 60000));
        }

        ASSERT_TRUE ((bool) host.send ("close " + id)["ok"]);

        // The host carries on: its audio runs, and the next editor starts a new helper and page.
        const auto blocks = (juce::int64) host.send ("stats " + id)["blocks"];
        EXPECT_TRUE (waitUntil ([&] { return (juce::int64) host.send ("stats " + id)["blocks"] > blocks; }, 60000));
        expectPageAnswered (open (host, id.getIntValue()));
        const auto next = helpers (host);
        ASSERT_EQ (next.size(), 1);
        EXPECT_NE (next[0], helper[0]);
        ASSERT_TRUE ((bool) host.send ("close " + id)["ok"]);
    }

    const auto errors = host.send ("xerrors");
    std::cout << "X errors in the host: " << text (errors) << std::endl;
    EXPECT_FALSE (errors["byCode"].hasProperty ("3")) << "the dead helper's window raised BadWindow in the host";
}

TEST_F (ProbeInHost, HelperIsTakenOnlyFromTheBundle)
{
    // A copy of the bundle without its helper, and a copy of the host with a helper beside it and
    // on the search path: both of those are someone else's program, never to be started.
    bmtest::TempFolder copy;
    const auto bundle = copy.child ("Brevant Probe.vst3");
    ASSERT_TRUE (juce::File (PROBE_BUNDLE).copyDirectoryTo (bundle));
    ASSERT_TRUE (bundle.getChildFile ("Contents/x86_64-linux/brevant-webview-helper").deleteFile());

    const auto hostProgram = copy.child ("brevant-vst3-host");
    ASSERT_TRUE (juce::File (BREVANT_VST3_HOST).copyFileTo (hostProgram));
    ASSERT_TRUE (juce::File (HELPER).copyFileTo (copy.child ("brevant-webview-helper")));
    ASSERT_TRUE (hostProgram.setExecutePermission (true) && copy.child ("brevant-webview-helper").setExecutePermission (true));

    const auto path = copy.get().getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", {});
    HostProcess host (environment ({ "PATH=" + path }), hostProgram.getFullPathName());
    const auto id = load (host, bundle.getFullPathName());
    open (host, id);

    // The view starts its helper, if it finds one, before its constructor returns.
    EXPECT_TRUE (helpers (host).isEmpty()) << "a helper from outside the bundle was started";
    EXPECT_TRUE ((bool) host.send ("close " + juce::String (id))["ok"]);
}

TEST_F (ProbeInHost, LinkOutOpenerGetsOnlyTheAddress)
{
    bmtest::TempFolder logs;
    const auto log = logs.child ("opener.json");
    const juce::String address ("https://brevant.example/probe?x=1&y=$(touch%20nothing)#top");

    HostProcess host (environment ({ "BREVANT_PROBE_LINK_OUT=" + address,
                                     "BREVANT_PROBE_OPENER=" + juce::String (FAKE_OPENER),
                                     "BREVANT_FAKE_OPENER_LOG=" + log.getFullPathName() }));
    const auto editor = open (host, load (host));

    ASSERT_TRUE (report.waitFor ("linkOut", editor));
    EXPECT_EQ (report.find ("linkOut", editor).getFirst()["detail"], juce::var (true));
    ASSERT_TRUE (waitUntil ([&] { return log.existsAsFile(); }, 60000)) << "the opener never ran";

    const auto seen = juce::JSON::parse (log);
    std::cout << "the opener saw: " << text (seen) << std::endl;
    EXPECT_EQ (text (seen["argv"]), text (juce::JSON::parse ("[\"" + address + "\"]")));
    EXPECT_EQ (text (seen["fds"]), text (juce::JSON::parse ("[0,1,2]"))) << "the opener inherited descriptors of the host";

    // Signals 32 and 33 are the C library's own (thread cancellation, set-id broadcast): its spawn
    // leaves them ignored in a child until that child's library claims them, whatever we ask.
    const auto signalsOtherThanTheLibrarys = [] (const juce::var& mask)
    {
        constexpr auto libraryOwn = (std::uint64_t { 1 } << 31) | (std::uint64_t { 1 } << 32);
        return std::stoull (mask.toString().toStdString(), nullptr, 16) & ~libraryOwn;
    };
    EXPECT_EQ (signalsOtherThanTheLibrarys (seen["sigBlk"]), 0u) << "the opener inherited the host's blocked signals";
    EXPECT_EQ (signalsOtherThanTheLibrarys (seen["sigIgn"]), 0u) << "the opener inherited the host's ignored signals";
}

TEST_F (ProbeInHost, HostResizesWithinTheLimitsAtTheAspectRatio)
{
    HostProcess host (environment());
    const auto id = juce::String (load (host));
    open (host, id.getIntValue());

    struct Case { int width, height; };
    for (const auto request : { Case { 3000, 2000 }, Case { 2000, 1000 }, Case { 100, 100 }, Case { 1448, 968 } })
    {
        SCOPED_TRACE (juce::String (request.width) + " x " + juce::String (request.height));
        const auto size = host.send ("resize " + id + " " + juce::String (request.width) + " " + juce::String (request.height));
        ASSERT_TRUE ((bool) size["ok"]) << text (size);
        const int width = size["width"], height = size["height"];
        EXPECT_TRUE (width >= 1160 && width <= 2896 && height >= 776 && height <= 1936) << width << " x " << height;
        EXPECT_NEAR ((double) width / height, 1448.0 / 968.0, 0.003);
    }
}

} // namespace
} // namespace plugtest
