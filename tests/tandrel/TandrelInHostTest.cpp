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

namespace
{
using plugtest::quoted;
using plugtest::text;

using plugtest::HostProcess;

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

} // namespace
