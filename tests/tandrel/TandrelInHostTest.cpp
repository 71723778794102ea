// Brevant Tandrel as a digital audio workstation sees it: the VST3 bundle in the test host, on a
// virtual display of its own.

#include "HostProcess.h"
#include "HostileStateBlobs.h"
#include "support/juce/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <optional>

namespace
{
using plugtest::quoted;
using plugtest::text;

using plugtest::HostProcess;
using plugtest::waitUntil;

TEST (TandrelInHost, FactoryDescribesTandrelAndTheModuleUnloads)
{
    HostProcess host;
    const auto answer = host.send ("probe " + quoted (TANDREL_BUNDLE));
    ASSERT_TRUE ((bool) answer["ok"]) << text (answer);
    std::cout << "factory: " << text (answer) << std::endl;

    EXPECT_EQ (answer["factory"]["vendor"], juce::var ("Brevant"));
    EXPECT_EQ (answer["factory"]["email"], juce::var (""));
    EXPECT_EQ ((int) answer["factory"]["flags"], 16);

    // Four words each: JUCE's prefix, the class's word, "Brvt", "Btdl".
    struct Expected { const char* cid; const char* category; };
    const Expected expected[] {
        { "ABCDEF019182FAEB427276744274646C", "Audio Module Class" },
        { "ABCDEF011234ABCD427276744274646C", "Component Controller Class" },
    };
    const auto* classes = answer["classes"].getArray();
    ASSERT_NE (classes, nullptr);
    ASSERT_GE (classes->size(), 2);
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (i);
        const auto& c = (*classes)[i];
        EXPECT_EQ (c["cid"], juce::var (expected[i].cid));
        EXPECT_EQ (c["category"], juce::var (expected[i].category));
        EXPECT_EQ (c["name"], juce::var ("Brevant Tandrel"));
        EXPECT_EQ (c["vendor"], juce::var ("Brevant"));
        EXPECT_EQ (c["version"], juce::var ("0.1.0"));
    }
    EXPECT_EQ ((*classes)[0]["subCategories"], juce::var ("Fx|Analyzer"));
    EXPECT_EQ (answer["unloaded"], juce::var (true)) << "the module stayed in memory after its release";
}

// The host's view of one instance: identity, buses, and the five parameters in order with their
// names, units and defaults, then the wrapper's Bypass.
TEST (TandrelInHost, IdentityLayoutsAndParameters)
{
    HostProcess host;
    const auto answer = host.send ("load " + quoted (TANDREL_BUNDLE));
    ASSERT_TRUE ((bool) answer["ok"]) << text (answer);

    EXPECT_EQ (answer["name"], juce::var ("Brevant Tandrel"));
    EXPECT_EQ (answer["vendor"], juce::var ("Brevant"));
    EXPECT_EQ (answer["version"], juce::var ("0.1.0"));
    EXPECT_EQ ((int) answer["inputs"], 2);
    EXPECT_EQ ((int) answer["outputs"], 2);
    const auto layouts = answer["layouts"];
    EXPECT_EQ (layouts["mono/mono"], juce::var (true));
    EXPECT_EQ (layouts["stereo/stereo"], juce::var (true));
    EXPECT_EQ (layouts["mono/stereo"], juce::var (false));

    struct Expected { const char* name; const char* label; const char* defaultText; };
    const Expected expected[] {
        { "Source", "", "A  Your Mix" },
        { "Level Match", "", "Off" },
        { "Reference Gain", "dB", "0.0" },
        { "Mode", "", "Stereo" },
        { "Smoothing", "", "0.50" },
    };
    const auto* parameters = answer["parameters"].getArray();
    ASSERT_NE (parameters, nullptr) << text (answer);
    ASSERT_EQ (parameters->size(), 6) << text (answer["parameters"]);
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE (expected[i].name);
        const auto& p = (*parameters)[i];
        EXPECT_EQ (p["name"], juce::var (expected[i].name));
        EXPECT_EQ (p["label"], juce::var (expected[i].label));
        EXPECT_EQ (p["default"], juce::var (expected[i].defaultText));
        EXPECT_TRUE ((bool) p["automatable"]);
        EXPECT_FALSE ((bool) p["bypass"]);
    }
    EXPECT_TRUE ((bool) (*parameters)[5]["bypass"]) << text ((*parameters)[5]);
}

// From the host's own audio thread with a transport that plays, stops and jumps: the default
// monitoring (A, stereo, no reference) hands the mix back unchanged.
TEST (TandrelInHost, DefaultMonitoringPassesTheMixThrough)
{
    HostProcess host;
    const auto id = juce::String ((int) host.send ("load " + quoted (TANDREL_BUNDLE))["id"]);
    ASSERT_TRUE ((bool) host.send ("play " + id + " signal=noise:-6 blocks=80 script=30:play@0,20:stop,30:play@0.25")["ok"]);
    ASSERT_TRUE (plugtest::waitUntil ([&] { return ! (bool) host.send ("stats " + id)["running"]; }, 60000));
    const auto stats = host.send ("stop " + id);
    EXPECT_EQ ((int) stats["blocks"], 80) << text (stats);
    EXPECT_EQ ((double) stats["maxDeviation"], 0.0) << text (stats);
    EXPECT_GT ((double) stats["outputPeak"], 0.25) << text (stats);
}

/** A project's state: every parameter away from its default, page settings (one of them a key only a
    later page might use), and a reference placed at the timeline's start. */
juce::ValueTree projectState (const juce::File& reference)
{
    juce::ValueTree root ("BrevantTandrel");
    root.setProperty ("version", 1, nullptr);
    juce::ValueTree params ("PARAMS");
    for (const auto& [id, value] : { std::pair { "levelMatch", 0.0 }, std::pair { "mode", 1.0 }, std::pair { "smoothing", 0.25 },
                                     std::pair { "source", 1.0 }, std::pair { "trim", -6.0 } })
    {
        juce::ValueTree param ("PARAM");
        param.setProperty ("id", id, nullptr);
        param.setProperty ("value", value, nullptr);
        params.appendChild (param, nullptr);
    }
    root.appendChild (params, nullptr);
    juce::ValueTree ui ("UI");
    ui.setProperty ("view", "waveform", nullptr);
    ui.setProperty ("compare", true, nullptr);
    ui.setProperty ("panel", "spectrum-detail", nullptr);
    root.appendChild (ui, nullptr);
    juce::ValueTree ref ("REFERENCE");
    ref.setProperty ("path", reference.getFullPathName(), nullptr);
    ref.setProperty ("start", 0.0, nullptr);
    root.appendChild (ref, nullptr);
    return root;
}

juce::ValueTree treeOf (const juce::String& base64)
{
    juce::MemoryOutputStream bytes;
    juce::Base64::convertFromBase64 (bytes, base64);
    return juce::ValueTree::readFromData (bytes.getData(), bytes.getDataSize());
}

// A project's state goes into an instance through the host: it saves it back as it came, and the
// listener hears what it says (the reference, through B, in mono, 6 dB down). Between instances the
// state travels unchanged, and host bytes that are no state of ours change nothing and never bring the
// host down.
TEST (TandrelInHost, StateThroughTheHostAndHostileBlobs)
{
    bmtest::TempFolder folder;
    const auto reference = folder.child ("reference.wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (reference), 48000.0, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> sine (2, 4 * 48000);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < sine.getNumSamples(); ++i)
                sine.setSample (c, i, 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 997.0f * (float) i / 48000.0f));
        writer->writeFromAudioSampleBuffer (sine, 0, sine.getNumSamples());
    }

    HostProcess host;
    const auto first = juce::String ((int) host.send ("load " + quoted (TANDREL_BUNDLE))["id"]);
    const auto second = juce::String ((int) host.send ("load " + quoted (TANDREL_BUNDLE))["id"]);

    const auto project = projectState (reference);
    juce::MemoryOutputStream projectBytes;
    project.writeToStream (projectBytes);
    ASSERT_TRUE ((bool) host.send ("restore " + first + " " + juce::Base64::toBase64 (projectBytes.getData(), projectBytes.getDataSize()))["ok"]);
    const auto saved = host.send ("save " + first)["component"].toString();
    ASSERT_TRUE (saved.isNotEmpty());
    EXPECT_TRUE (treeOf (saved).isEquivalentTo (project)) << treeOf (saved).toXmlString();

    // Stopped a while (the reference decodes, the gains settle), then played from the timeline's start.
    ASSERT_TRUE ((bool) host.send ("play " + first + " signal=silence blocks=160 script=40:stop,120:play@0")["ok"]);
    ASSERT_TRUE (plugtest::waitUntil ([&] { return ! (bool) host.send ("stats " + first)["running"]; }, 60000));
    const auto heard = host.send ("stop " + first);
    EXPECT_NEAR ((double) heard["outputPeak"], 0.5 * std::pow (10.0, -6.0 / 20.0), 0.01) << text (heard);

    ASSERT_TRUE ((bool) host.send ("restore " + second + " " + saved)["ok"]);
    EXPECT_EQ (host.send ("save " + second)["component"].toString(), saved);

    for (const auto& blob : bplugtest::stateBlobCases())
    {
        SCOPED_TRACE (blob.label);
        ASSERT_TRUE ((bool) host.send ("restore " + second + " " + saved)["ok"]);   // accepted blobs change it
        const auto answer = host.send ("restore " + second + " " + juce::Base64::toBase64 (blob.bytes.data(), blob.bytes.size()));
        ASSERT_TRUE ((bool) answer["ok"]) << text (answer);
        if (blob.expected != bplug::StateBlobProblem::none)
        {
            EXPECT_EQ (host.send ("save " + second)["component"].toString(), saved) << "the state changed";
        }
    }
    EXPECT_TRUE (host.isRunning());
}

//==============================================================================
/** A 16-bit stereo WAV at 48 kHz whose every sample says where it is: at sample n, left holds
    n mod 32768 and right n / 32768, in steps of 1/32768 (positionOf reads it back). */
juce::File writePositionWav (const juce::File& file, int seconds)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), 48000.0, 2, 16, {}, 0));
    if (writer == nullptr)
        return {};

    // The writer takes integers left-justified in 32 bits: no rounding between n and the file.
    std::vector<int> left (48000), right (48000);
    const int* channels[] { left.data(), right.data(), nullptr };
    for (int second = 0; second < seconds; ++second)
    {
        for (int i = 0; i < 48000; ++i)
        {
            const auto n = second * 48000 + i;
            left[(size_t) i] = (n % 32768) * 65536;
            right[(size_t) i] = (n / 32768) * 65536;
        }
        if (! writer->write (channels, 48000))
            return {};
    }
    return file;
}

/** The sample of a positionWav file heard as (left, right); -1 for anything that is not one. */
juce::int64 positionOf (double left, double right)
{
    const auto l = left * 32768.0, r = right * 32768.0;
    if (l != std::floor (l) || r != std::floor (r) || l < 0.0 || r < 0.0 || l >= 32768.0)
        return -1;
    return (juce::int64) r * 32768 + (juce::int64) l;
}

/** A copy of the Tandrel bundle whose page helper is the tap (tests/vst3host/HelperTap.cpp): the real
    helper runs behind it and what the editor sends its page is logged, the page state ("bt_state")
    whole. One editor open at a time. */
class TappedBundle
{
public:
    TappedBundle()
    {
        EXPECT_TRUE (juce::File (TANDREL_BUNDLE).copyDirectoryTo (bundle));
        const auto helper = bundle.getChildFile ("Contents/x86_64-linux/brevant-webview-helper");
        EXPECT_TRUE (helper.deleteFile() && juce::File (HELPER_TAP).copyFileTo (helper) && helper.setExecutePermission (true));
    }

    /** A host environment with the tap, its log and the page's own needs. */
    juce::StringArray environment() const
    {
        return { "BREVANT_HELPER_TAP_REAL=" + juce::File (TANDREL_BUNDLE).getChildFile ("Contents/x86_64-linux/brevant-webview-helper").getFullPathName(),
                 "BREVANT_HELPER_TAP_LOG=" + log.getFullPathName(),
                 "BREVANT_HELPER_TAP_PAYLOADS=bt_state",
                 "XDG_DATA_HOME=" + copy.child ("data").getFullPathName(),
                 // WebKitGTK paints nothing under the virtual display otherwise.
                 "WEBKIT_DISABLE_DMABUF_RENDERER=1" };
    }

    /** Every page state sent so far, oldest first. */
    const juce::Array<juce::var>& states()
    {
        juce::FileInputStream in (log);
        if (in.openedOk() && in.setPosition (readPosition))
        {
            const auto text = in.readEntireStreamAsString();
            const auto complete = text.lastIndexOfChar ('\n') + 1;   // a line still being written waits
            readPosition += text.substring (0, complete).getNumBytesAsUTF8();
            juce::StringArray lines;
            lines.addLines (text.substring (0, complete));
            for (const auto& line : lines)
            {
                const auto words = juce::StringArray::fromTokens (line.substring (0, 200), " ", "");
                if (words.size() >= 4 && words[1] == "out" && words[2] == "emit" && words[3] == "bt_state")
                    parsed.add (juce::JSON::parse (line.fromFirstOccurrenceOf (" bt_state ", false, false)));
            }
        }
        return parsed;
    }

    /** Waits (ceiling timeoutMs, for a hang) for a page state after the first `after` that satisfies
        `wanted`; the first such, or none. */
    std::optional<juce::var> waitForState (int after, const std::function<bool (const juce::var&)>& wanted, int timeoutMs = 60000)
    {
        std::optional<juce::var> found;
        waitUntil ([&]
        {
            const auto& all = states();
            for (int i = after; i < all.size() && ! found.has_value(); ++i)
                if (wanted (all[i]))
                    found = all[i];
            return found.has_value();
        }, timeoutMs);
        return found;
    }

private:
    bmtest::TempFolder copy;

public:
    const juce::File bundle = copy.child ("Brevant Tandrel.vst3");
    const juce::File log = copy.child ("channel.log");

private:
    juce::int64 readPosition = 0;
    juce::Array<juce::var> parsed;
};

juce::String base64Of (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream bytes;
    tree.writeToStream (bytes);
    return juce::Base64::toBase64 (bytes.getData(), bytes.getDataSize());
}

// A project reopened in a fresh host, where its reference file is there, was moved away, or is still
// being decoded when the host saves it again: the new save names the same file at the same place on
// the timeline. Where the file is there, B plays it at that place whatever the host's time when its
// decode ended; where it is gone, the page says so while the path is kept.
TEST (TandrelInHost, ReopenedProjectKeepsItsReferenceAndItsPlace)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;          // the host's default
    constexpr double start = 2.0;           // host seconds at which the reference's first sample plays
    constexpr double rest = 6.5;            // where the play head stands when the project opens
    constexpr double playFrom = 3.0;        // where the listener then plays from, B selected
    constexpr int capturedBlock = 30;       // the block heard: long after the A/B fade and any seek fade

    enum class File { present, moved, decoding };
    struct Case { const char* name; File file; int seconds; };
    const Case cases[] {
        { "present", File::present, 10 },
        { "moved", File::moved, 10 },
        // Long enough that its decode is still running when the host saves right after opening.
        { "decoding", File::decoding, 600 },
    };

    bmtest::TempFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto reference = writePositionWav (folder.child (juce::String (c.name) + " reference.wav"), c.seconds);
        ASSERT_TRUE (reference.existsAsFile());
        const auto path = reference.getFullPathName();

        // The project: its reference decoded and placed at `start`, saved by the host.
        juce::String saved;
        {
            TappedBundle tapped;
            HostProcess host (tapped.environment());
            const auto id = host.send ("load " + quoted (tapped.bundle.getFullPathName()))["id"].toString();
            ASSERT_TRUE ((bool) host.send ("play " + id + " signal=silence script=1:stop@" + juce::String (rest))["ok"]);
            ASSERT_TRUE ((bool) host.send ("open " + id)["ok"]);
            // A heard and B as the file has it (stereo, no gain), so that B's samples can be told apart.
            auto project = projectState (reference);
            for (const auto* id : { "source", "mode", "trim" })
                project.getChildWithName ("PARAMS").getChildWithProperty ("id", id).setProperty ("value", 0.0, nullptr);
            project.getChildWithName ("REFERENCE").setProperty ("start", start, nullptr);
            ASSERT_TRUE ((bool) host.send ("restore " + id + " " + base64Of (project))["ok"]);
            ASSERT_TRUE (tapped.waitForState (0, [] (const juce::var& s) { return s["refStatus"] == juce::var ("ready"); }, 120000))
                << "the reference never became current";
            saved = host.send ("save " + id)["component"].toString();
            EXPECT_TRUE (treeOf (saved).isEquivalentTo (project)) << treeOf (saved).toXmlString();
        }

        if (c.file == File::moved)
        {
            ASSERT_TRUE (reference.moveFileTo (reference.getSiblingFile ("moved away.wav")));
        }

        // Reopened in a fresh host whose transport runs from `rest`, saved again at once.
        TappedBundle tapped;
        HostProcess host (tapped.environment());
        const auto id = host.send ("load " + quoted (tapped.bundle.getFullPathName()))["id"].toString();
        ASSERT_TRUE ((bool) host.send ("play " + id + " signal=silence script=1:play@" + juce::String (rest))["ok"]);
        ASSERT_TRUE ((bool) host.send ("open " + id)["ok"]);
        ASSERT_TRUE ((bool) host.send ("restore " + id + " " + saved)["ok"]);
        const auto resaved = host.send ("save " + id)["component"].toString();
        const auto savedAt = (juce::int64) host.send ("stats " + id)["time"];

        const auto reopened = treeOf (resaved).getChildWithName ("REFERENCE");
        EXPECT_EQ (reopened.getProperty ("path").toString(), path);
        EXPECT_EQ ((double) reopened.getProperty ("start"), start);
        EXPECT_TRUE (treeOf (resaved).isEquivalentTo (treeOf (saved))) << treeOf (resaved).toXmlString();

        // What the page was told about the reference at that save: the first state built after it, known
        // by the host time it carries (two blocks past the play head's position when the save had ended).
        const auto afterSave = tapped.waitForState (0, [&] (const juce::var& s)
        {
            return s["refStatus"] == juce::var ("ready") || (double) s["position"] * rate >= (double) (savedAt + 2 * blockSize);
        });
        ASSERT_TRUE (afterSave.has_value()) << "no page state after the save";

        EXPECT_EQ ((*afterSave)["refPath"].toString(), path);
        if (c.file == File::moved)
        {
            EXPECT_EQ ((*afterSave)["refStatus"], juce::var ("missing")) << text (*afterSave);
            EXPECT_EQ ((*afterSave)["refProblem"], juce::var ("File not found"));
            EXPECT_FALSE ((bool) (*afterSave)["hasB"]);
        }
        if (c.file == File::decoding)
        {
            ASSERT_EQ ((*afterSave)["refStatus"], juce::var ("loading")) << "the decode had ended before the save: nothing was tested";
            EXPECT_EQ ((*afterSave)["decoding"], juce::var (reference.getFileName()));
        }
        if (c.file != File::moved)
        {
            ASSERT_TRUE (tapped.waitForState (0, [] (const juce::var& s) { return s["refStatus"] == juce::var ("ready"); }, 120000))
                << "the reference never became current";
        }
        if (c.file == File::decoding)
        {
            // How far the save was from the end of the decode, for whoever wonders whether the file is long enough.
            int decodingAfterTheSave = 0;
            for (const auto& state : tapped.states())
                decodingAfterTheSave += state["refStatus"] == juce::var ("loading") && (double) state["position"] * rate >= (double) (savedAt + 2 * blockSize);
            std::cout << "page states saying decoding after the save: " << decodingAfterTheSave << std::endl;
        }

        // B selected, played from `playFrom`: the reference's sample at playFrom - start, or silence.
        ASSERT_TRUE ((bool) host.send ("set " + id + " 0 1")["ok"]);
        ASSERT_TRUE (tapped.waitForState (tapped.states().size(), [] (const juce::var& s) { return s["active"] == juce::var ("B"); }));
        host.send ("stop " + id);
        const auto playing = tapped.states().size();
        ASSERT_TRUE ((bool) host.send ("play " + id + " signal=silence script=1:play@" + juce::String (playFrom)
                                       + " capture=" + juce::String (capturedBlock))["ok"]);
        ASSERT_TRUE (waitUntil ([&] { return host.send ("stats " + id)["captured"].isObject(); }, 60000));
        const auto stopped = host.send ("stop " + id);
        const auto heard = stopped["captured"];
        const auto* left = heard["channels"][0].getArray();
        const auto* right = heard["channels"][1].getArray();
        ASSERT_TRUE (left != nullptr && right != nullptr && left->size() == blockSize && right->size() == blockSize) << text (heard);
        const auto expected = (juce::int64) heard["time"] - (juce::int64) std::llround (start * rate);
        EXPECT_EQ ((juce::int64) heard["time"], (juce::int64) std::llround (playFrom * rate) + capturedBlock * blockSize);
        for (int i = 0; i < blockSize; ++i)
        {
            const auto l = (double) (*left)[i], r = (double) (*right)[i];
            if (c.file == File::moved)
            {
                ASSERT_TRUE (l == 0.0 && r == 0.0) << "B is heard without its file, at " << i;
            }
            else
            {
                ASSERT_EQ (positionOf (l, r), expected + i) << "at " << i << ": " << l << ", " << r;
            }
        }

        // The page shows B where it was heard: from the last block on, the host's time less `start`.
        if (c.file != File::moved)
        {
            const auto shown = ((double) (juce::int64) stopped["time"] - start * rate) / rate;
            const auto atLast = tapped.waitForState (playing, [&] (const juce::var& s) { return std::abs ((double) s["position"] - shown) < 1.0e-9; });
            EXPECT_TRUE (atLast.has_value()) << "the page never showed B at " << shown << " s, but "
                                             << text (tapped.states().getLast()["position"]);
        }
    }
}

} // namespace
