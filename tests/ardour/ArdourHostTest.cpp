// The plug-ins in Debian's Ardour 7, driven headless: sessions created on the Dummy backend, audio
// recorded and rolled through the plug-in, saved, reopened in a fresh process with a state of our
// making, exported and compared with what was recorded; sessions with damaged plug-in states; many
// instances made, rolled and deleted in one process. Every Ardour process must end normally: a
// plug-in never takes the host down.
#include "ArdourHost.h"
#include "FloatWav.h"
#include "SessionChunks.h"

#include "support/juce/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_data_structures/juce_data_structures.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

namespace
{

namespace fs = std::filesystem;
using namespace bardour;

struct PluginCase
{
    const char* name;
    const char* bundle;
    std::size_t index;       // in the host's scan list
};

const PluginCase tandrel { "Tandrel", TANDREL_BUNDLE, 0 };
const PluginCase calden { "Calden", CALDEN_BUNDLE, 1 };

std::string readText (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText (const fs::path& path, const std::string& text)
{
    std::ofstream (path, std::ios::binary) << text;
}

std::string describeRun (const ChildResult& run)
{
    return run.describe() + "\n" + run.output;
}

/** The component state (the plug-in's own block, with the wrapper's trailer) of each plug-in in the
    session file, in order. */
std::vector<Bytes> componentStates (const fs::path& sessionFile)
{
    std::vector<Bytes> states;
    for (const auto& chunk : chunksOf (readText (sessionFile)))
    {
        const auto stream = fromBase64 (chunk);
        auto preset = stream ? Vst3Preset::parse (*stream) : std::nullopt;
        auto* component = preset ? preset->find ("Comp") : nullptr;
        states.push_back (component != nullptr ? *component : Bytes {});
    }
    return states;
}

/** The session file with each plug-in's component state replaced by the one given for it. */
void replaceComponentStates (const fs::path& sessionFile, const std::vector<Bytes>& states)
{
    const auto xml = readText (sessionFile);
    auto chunks = chunksOf (xml);
    ASSERT_EQ (chunks.size(), states.size());
    for (std::size_t i = 0; i < chunks.size(); ++i)
    {
        auto preset = Vst3Preset::parse (*fromBase64 (chunks[i]));
        ASSERT_TRUE (preset.has_value());
        ASSERT_NE (preset->find ("Comp"), nullptr);
        *preset->find ("Comp") = states[i];
        chunks[i] = toBase64 (preset->write());
    }
    writeText (sessionFile, withChunks (xml, chunks));
}

juce::ValueTree treeOf (const Bytes& state)
{
    return juce::ValueTree::readFromData (state.data(), state.size());
}

Bytes bytesOf (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    const auto* data = static_cast<const std::uint8_t*> (out.getData());
    return Bytes (data, data + out.getDataSize());
}

/** A folder with Ardour's settings and the scanner's cache for both bundles, and a session in it made
    by make-session.lua with the case's plug-in. */
class ArdourSession : public ::testing::TestWithParam<PluginCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (scratch.get().isDirectory());
        host = std::make_unique<ArdourHost> (scratch.get().getFullPathName().toStdString(),
                                             std::vector<std::string> { TANDREL_BUNDLE, CALDEN_BUNDLE });
        ASSERT_TRUE (host->scanned()) << host->scanReport();
        uid = host->classId (GetParam().index);
    }

    /** Makes the session "s" (48 kHz) with `instances` of the plug-in on its track. */
    void makeSession (double recordSeconds, int instances = 1)
    {
        // Now and then Ardour makes two regions of the one take from its Dummy backend. That happens
        // before the script inserts any plug-in, so such a session is made again, and said so.
        constexpr int mostTries = 4;
        auto run = host->runScript ("make-session.lua", { folder().string(), "s", "48000", uid,
                                                          std::to_string (recordSeconds), std::to_string (instances) });
        for (int tries = 1; tries < mostTries && ! run.succeeded()
                            && ! reportedLines (run.output, "error expected one recorded region").empty(); ++tries)
        {
            std::cout << "NOTE: Ardour split the take in two at try " << tries << " and the session was made again\n";
            fs::remove_all (folder());
            run = host->runScript ("make-session.lua", { folder().string(), "s", "48000", uid,
                                                         std::to_string (recordSeconds), std::to_string (instances) });
        }
        ASSERT_TRUE (run.succeeded()) << describeRun (run);
        ASSERT_EQ (reportedLines (run.output, "closed").size(), 1u) << run.output;
        freshParameters = reportedLines (run.output, "parameters").at (0);
    }

    fs::path folder() const { return fs::path (host->getHome()) / "s"; }
    fs::path sessionFile (const std::string& snapshot = "s") const { return folder() / (snapshot + ".ardour"); }

    /** The recorded take, one file per channel: left, right. */
    std::vector<std::vector<float>> recordedInput() const
    {
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator (folder() / "interchange"))
            if (entry.path().extension() == ".wav")
                files.push_back (entry.path());
        std::sort (files.begin(), files.end());   // "...%L.wav" before "...%R.wav"

        std::vector<std::vector<float>> channels;
        for (const auto& file : files)
            if (auto wav = readFloatWav (file.string()); wav && wav->channels.size() == 1)
                channels.push_back (wav->channels.front());
        return channels;
    }

    bmtest::TempFolder scratch;
    std::unique_ptr<ArdourHost> host;
    std::string uid;
    std::string freshParameters;   // "label=value;..." of a new instance, as Ardour reads it
};

// Saved, reopened in another process with a state of our own making, exported: the state holds in the
// real host, and the exported mix is the recording, sample for sample, from the moment the host's
// fades are done with (Ardour fades a region in and out over its first and last 64 samples; 0.1 s
// are left out at both ends).
TEST_P (ArdourSession, StateSurvivesReopenAndAudioPassesUnchanged)
{
    makeSession (1.5);

    const auto input = recordedInput();
    ASSERT_EQ (input.size(), 2u);
    const auto reference = host->getHome() + "/reference.wav";

    // The state to restore: Tandrel monitoring B with a reference (the recording itself), Calden with
    // settings away from every default.
    auto states = componentStates (sessionFile());
    ASSERT_EQ (states.size(), 1u);
    auto tree = treeOf (states[0]);
    ASSERT_TRUE (tree.isValid());
    std::vector<std::string> afterReopen;
    if (GetParam().index == tandrel.index)
    {
        for (const auto& entry : fs::recursive_directory_iterator (folder() / "interchange"))
            if (entry.path().string().find ("%L.wav") != std::string::npos)
                fs::copy_file (entry.path(), reference);
        auto source = tree.getChildWithName ("PARAMS").getChildWithProperty ("id", "source");
        ASSERT_TRUE (source.isValid()) << tree.toXmlString();
        source.setProperty ("value", 1.0, nullptr);
        tree.getOrCreateChildWithName ("REFERENCE", nullptr).setProperty ("path", juce::String (reference), nullptr);
        afterReopen = { "Source=0" };   // back to A for the export
    }
    else
    {
        auto ui = tree.getChildWithName ("UI");
        ASSERT_TRUE (ui.isValid()) << tree.toXmlString();
        ui.setProperty ("target", "broadcast", nullptr);
        ui.setProperty ("resolution", "fft", nullptr);
        ui.setProperty ("hold", false, nullptr);
        ui.setProperty ("autoReset", false, nullptr);
    }
    const auto written = tree.createCopy();
    replaceComponentStates (sessionFile(), { bytesOf (tree) });

    std::vector<std::string> args { folder().string(), "s", uid, "1.0" };
    args.insert (args.end(), afterReopen.begin(), afterReopen.end());
    const auto reopen = host->runScript ("reopen-session.lua", args);
    ASSERT_TRUE (reopen.succeeded()) << describeRun (reopen);
    ASSERT_EQ (reportedLines (reopen.output, "inserts"), std::vector<std::string> { "1" }) << reopen.output;
    EXPECT_EQ (reportedLines (reopen.output, "closed").size(), 1u) << reopen.output;

    // What the reopened instance saved (after it had time to load its reference) is what it was given.
    const auto reopenedStates = componentStates (sessionFile ("reopened"));
    ASSERT_EQ (reopenedStates.size(), 1u);
    const auto reopened = treeOf (reopenedStates[0]);
    if (GetParam().index == tandrel.index)
    {
        EXPECT_NE (reportedLines (reopen.output, "parameters").at (0).find ("Source=1;"), std::string::npos) << reopen.output;
        EXPECT_EQ (reopened.getChildWithName ("REFERENCE")["path"].toString().toStdString(), reference);
        EXPECT_EQ ((double) reopened.getChildWithName ("PARAMS").getChildWithProperty ("id", "source")["value"], 1.0);
    }
    else
    {
        EXPECT_TRUE (reopened.getChildWithName ("UI").isEquivalentTo (written.getChildWithName ("UI")))
            << reopened.toXmlString() << "\nwritten:\n" << written.toXmlString();
    }

    if (GetParam().index == tandrel.index)
    {
        // The last change, made just before the save, is in what was saved.
        const auto saved = componentStates (sessionFile());
        ASSERT_EQ (saved.size(), 1u);
        EXPECT_EQ ((double) treeOf (saved[0]).getChildWithName ("PARAMS").getChildWithProperty ("id", "source")["value"], 0.0)
            << reopen.output;
    }

    const auto output = fs::path (host->getHome()) / "export.wav";
    const auto exported = host->exportSession (folder().string(), "s", output.string());
    if (exported.output.rfind ("NOTE:", 0) == 0)
        std::cout << exported.output.substr (0, exported.output.find ('\n')) << "\n";
    ASSERT_TRUE (exported.succeeded()) << describeRun (exported);

    const auto mix = readFloatWav (output.string());
    ASSERT_TRUE (mix.has_value()) << describeRun (exported);
    ASSERT_EQ (mix->channels.size(), 2u);
    ASSERT_EQ (mix->numFrames(), input[0].size());
    const std::size_t margin = (std::size_t) (0.1 * mix->sampleRate);
    ASSERT_GT (mix->numFrames(), 4 * margin);

    // Now and then, on a loaded machine, ardour7-export places the whole mix a few samples away from
    // the take (seen: 16 samples early on both channels, every sample of it the recording's), though
    // the plug-in reports no latency and so cannot move audio in time. The mix is compared at the
    // host's placement, found as the offset at which its first 64 compared samples are the take's
    // (a chance match of 64 noise samples cannot happen); the offset is said, not failed on.
    constexpr std::ptrdiff_t furthest = 1024;
    const auto matchesAt = [&] (std::ptrdiff_t offset)
    {
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = margin; i < margin + 64; ++i)
                if (mix->channels[c][i] != input[c][(std::size_t) ((std::ptrdiff_t) i + offset)])
                    return false;
        return true;
    };
    std::ptrdiff_t offset = 0;
    for (std::ptrdiff_t distance = 1; distance <= furthest && ! matchesAt (offset); ++distance)
        offset = matchesAt (-distance) ? -distance : matchesAt (distance) ? distance : 0;
    if (offset != 0)
        std::cout << "NOTE: the host placed the exported mix " << offset << " samples from the take\n";

    for (std::size_t c = 0; c < 2; ++c)
    {
        const auto take = [&] (std::size_t i) { return input[c][(std::size_t) ((std::ptrdiff_t) i + offset)]; };
        std::size_t differing = 0, first = 0;
        for (std::size_t i = margin; i < mix->numFrames() - margin; ++i)
            if (mix->channels[c][i] != take (i) && differing++ == 0)
                first = i;
        EXPECT_EQ (differing, 0u) << "channel " << c << ", first at sample " << first << ": "
                                  << mix->channels[c][first] << " for " << take (first) << "\n" << reopen.output << "\n" << exported.output;
    }
}

// Ardour's own export from a script, after playback: the host deactivates and activates every plug-in
// around it, from its own thread, while Tandrel's reference (the take's left channel, 6 s, which B
// plays) was loaded on JUCE's message thread. The process must end normally.
TEST_P (ArdourSession, ScriptedExportAfterPlaybackEndsNormally)
{
    makeSession (6.0);
    if (GetParam().index == tandrel.index)
    {
        auto states = componentStates (sessionFile());
        ASSERT_EQ (states.size(), 1u);
        auto tree = treeOf (states[0]);
        ASSERT_TRUE (tree.isValid());
        const auto reference = host->getHome() + "/reference.wav";
        for (const auto& entry : fs::recursive_directory_iterator (folder() / "interchange"))
            if (entry.path().string().find ("%L.wav") != std::string::npos)
                fs::copy_file (entry.path(), reference);
        tree.getChildWithName ("PARAMS").getChildWithProperty ("id", "source").setProperty ("value", 1.0, nullptr);
        tree.getOrCreateChildWithName ("REFERENCE", nullptr).setProperty ("path", juce::String (reference), nullptr);
        replaceComponentStates (sessionFile(), { bytesOf (tree) });
    }

    const auto output = fs::path (host->getHome()) / "exported";
    fs::create_directories (output);
    const auto run = host->exportWithScript (folder().string(), "s", uid, output.string(), 2.0);
    if (run.output.rfind ("NOTE:", 0) == 0)
        std::cout << run.output.substr (0, run.output.find ('\n')) << "\n";
    ASSERT_TRUE (run.succeeded()) << describeRun (run);
    EXPECT_EQ (reportedLines (run.output, "inserts"), std::vector<std::string> { "1" }) << run.output;
    EXPECT_EQ (reportedLines (run.output, "exported").size(), 1u) << run.output;
    EXPECT_EQ (reportedLines (run.output, "closed").size(), 1u) << run.output;
}

// Damaged states in a saved session: Ardour opens it, the rest of the session (the track, its
// recording, every other instance) loads, and an instance whose state is plainly broken comes up as a
// new one would. A single flipped bit may still leave a well-formed state (a changed name or value):
// there only the host's survival is asked for.
TEST_P (ArdourSession, DamagedStatesLeaveTheHostRunningWithDefaults)
{
    struct Damage
    {
        const char* what;
        std::function<Bytes (const Bytes&)> apply;
        bool refused = true;    // the plug-in must come up with its defaults
    };

    const auto flipped = [] (std::size_t at, int bit)
    {
        return [=] (const Bytes& state) { auto s = state; if (! s.empty()) s[at % s.size()] ^= (std::uint8_t) (1 << bit); return s; };
    };
    const std::vector<Damage> damages {
        { "empty", [] (const Bytes&) { return Bytes {}; } },
        { "truncated to half", [] (const Bytes& s) { return Bytes (s.begin(), s.begin() + (std::ptrdiff_t) s.size() / 2); } },
        { "first 9 bytes", [] (const Bytes& s) { return Bytes (s.begin(), s.begin() + std::min<std::ptrdiff_t> (9, (std::ptrdiff_t) s.size())); } },
        { "random bytes", [] (const Bytes& s)
          {
              std::mt19937 random (25);
              Bytes r (s.size());
              for (auto& b : r) b = (std::uint8_t) random();
              return r;
          } },
        { "property count 2^31-1", [] (const Bytes& s)
          {
              // The root's type name, its terminator, then the property count (a compressed int).
              auto r = s;
              const auto end = std::find (r.begin(), r.end(), 0);
              if (end != r.end() && end + 2 < r.end())
              {
                  const auto at = end + 1;
                  r.erase (at, at + 1 + *at);
                  const Bytes huge { 4, 0xff, 0xff, 0xff, 0x7f };
                  r.insert (at, huge.begin(), huge.end());
              }
              return r;
          } },
        { "a bit flipped in the type name", flipped (3, 2) },
        { "a bit flipped near the middle", flipped (97, 5), false },
        { "top bit of the last byte", [] (const Bytes& s) { auto r = s; if (! r.empty()) r.back() ^= 0x80; return r; }, false },
    };

    makeSession (0.5, (int) damages.size() + 1);
    const auto fresh = componentStates (sessionFile());
    ASSERT_EQ (fresh.size(), damages.size() + 1);

    // The last instance keeps its state: it must load as saved.
    std::vector<Bytes> states;
    for (std::size_t i = 0; i < damages.size(); ++i)
        states.push_back (damages[i].apply (fresh[i]));
    states.push_back (fresh.back());
    replaceComponentStates (sessionFile(), states);

    const auto reopen = host->runScript ("reopen-session.lua", { folder().string(), "s", uid, "0.3" });
    ASSERT_TRUE (reopen.succeeded()) << describeRun (reopen);
    EXPECT_EQ (reportedLines (reopen.output, "regions"), std::vector<std::string> { "1" }) << reopen.output;
    EXPECT_EQ (reportedLines (reopen.output, "inserts"), std::vector<std::string> { std::to_string (states.size()) }) << reopen.output;

    const auto parameters = reportedLines (reopen.output, "parameters");
    ASSERT_EQ (parameters.size(), states.size()) << reopen.output;
    const auto saved = componentStates (sessionFile ("reopened"));
    ASSERT_EQ (saved.size(), states.size());
    const auto defaults = treeOf (fresh.back());
    for (std::size_t i = 0; i < states.size(); ++i)
    {
        SCOPED_TRACE (i < damages.size() ? damages[i].what : "undamaged");
        if (i < damages.size() && ! damages[i].refused)
            continue;
        EXPECT_EQ (parameters[i], std::to_string (i + 1) + " " + freshParameters);
        EXPECT_TRUE (treeOf (saved[i]).isEquivalentTo (defaults)) << treeOf (saved[i]).toXmlString();
    }
}

// The wrapper's private section claiming more bytes than the block holds. JUCE 7.0.5's VST3 wrapper
// read it before our own check ran and crashed the host; our patch of the wrapper takes such a
// section as absent.
TEST_P (ArdourSession, PrivateSectionSizeOutOfRangeLeavesTheHostRunning)
{
    makeSession (0.5, 2);
    auto states = componentStates (sessionFile());
    ASSERT_EQ (states.size(), 2u);
    const auto field = privateSizeFieldOffset (states[0]);
    ASSERT_TRUE (field.has_value());
    for (std::size_t i = 0; i < 8; ++i)
        states[0][*field + i] = i == 7 ? 0x7f : 0xff;
    const auto defaults = treeOf (states[1]);
    replaceComponentStates (sessionFile(), states);

    const auto reopen = host->runScript ("reopen-session.lua", { folder().string(), "s", uid, "0.3" });
    ASSERT_TRUE (reopen.succeeded()) << describeRun (reopen);
    EXPECT_EQ (reportedLines (reopen.output, "inserts"), std::vector<std::string> { "2" }) << reopen.output;
    const auto saved = componentStates (sessionFile ("reopened"));
    ASSERT_EQ (saved.size(), 2u);
    EXPECT_TRUE (treeOf (saved[0]).isEquivalentTo (defaults));
}

// Instances made, rolled and deleted over and over in one host process; the host ends normally.
TEST_P (ArdourSession, TwentyInsertRollRemoveCyclesEndNormally)
{
    makeSession (0.5);
    const auto run = host->runScript ("cycles.lua", { folder().string(), "s", uid, "20" }, std::chrono::seconds (240));
    ASSERT_TRUE (run.succeeded()) << describeRun (run);
    EXPECT_EQ (reportedLines (run.output, "cycle").size(), 20u) << run.output;
    EXPECT_EQ (reportedLines (run.output, "closed").size(), 1u) << run.output;
}

INSTANTIATE_TEST_SUITE_P (Plugins, ArdourSession, ::testing::Values (tandrel, calden),
                          [] (const auto& info) { return std::string (info.param.name); });

} // namespace
