// Saving and restoring an instance: the tree, its round trip, the reference it names, and host bytes
// that must change nothing.

#include "ProcessorTestSupport.h"

#include "HostileStateBlobs.h"
#include "support/MessagePump.h"
#include "support/juce/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

juce::MemoryBlock save (btp::BrevantTandrelProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

juce::ValueTree savedTree (btp::BrevantTandrelProcessor& processor)
{
    const auto block = save (processor);
    return juce::ValueTree::readFromData (block.getData(), block.getSize());
}

void restore (btp::BrevantTandrelProcessor& processor, const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    processor.setStateInformation (out.getData(), (int) out.getDataSize());
}

/** A saved state whose "REFERENCE" names `path`. */
juce::ValueTree stateNaming (btp::BrevantTandrelProcessor& processor, const juce::String& path)
{
    auto tree = savedTree (processor);
    tree.getChildWithName ("REFERENCE").setProperty ("path", path, nullptr);
    return tree;
}

void setParameter (btp::BrevantTandrelProcessor& processor, const char* id, float value)
{
    auto* p = processor.parameters.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}

class TandrelStateTest : public testing::Test
{
protected:
    void SetUp() override
    {
        processor.prepareToPlay (48000.0, 512);
        processor.setPlayHead (&head);
        reference = bttest::writeWav (folder.child ("reference.wav"), 48000.0, 2, 48000, bttest::noiseSample);
        other = bttest::writeWav (folder.child ("other.wav"), 48000.0, 2, 48000, bttest::noiseSample);
    }

    /** Lets host time run to `seconds`, so that a seek shows in the reference position. */
    void hostAt (btp::BrevantTandrelProcessor& p, double seconds)
    {
        head.place (false, seconds, 48000.0);
        p.setPlayHead (&head);
        bttest::processSilence (p, 2, 64);
    }

    bmtest::TempFolder folder;
    bttest::ReaderControl control;
    bttest::FakePlayHead head;
    btp::BrevantTandrelProcessor processor { control.opener() };
    juce::File reference, other;
};

TEST_F (TandrelStateTest, FreshInstanceSavesExactlyThisTree)
{
    juce::ValueTree expected ("BrevantTandrel");
    expected.setProperty ("version", 1, nullptr);
    juce::ValueTree params ("PARAMS");
    // JUCE keeps the parameters' trees in the order of their identifiers.
    for (const auto& [id, value] : { std::pair { "levelMatch", 0.0 }, std::pair { "mode", 0.0 }, std::pair { "smoothing", 0.5 },
                                     std::pair { "source", 0.0 }, std::pair { "trim", 0.0 } })
    {
        juce::ValueTree param ("PARAM");
        param.setProperty ("id", id, nullptr);
        param.setProperty ("value", value, nullptr);
        params.appendChild (param, nullptr);
    }
    expected.appendChild (params, nullptr);
    juce::ValueTree ui ("UI");
    ui.setProperty ("view", "spectrum", nullptr);
    ui.setProperty ("compare", false, nullptr);
    expected.appendChild (ui, nullptr);
    juce::ValueTree ref ("REFERENCE");
    ref.setProperty ("path", "", nullptr);
    expected.appendChild (ref, nullptr);

    const auto saved = savedTree (processor);
    EXPECT_TRUE (saved.isEquivalentTo (expected)) << saved.toXmlString() << "\nexpected\n" << expected.toXmlString();
    EXPECT_TRUE (saved.getProperty ("version").isInt());
    EXPECT_TRUE (saved.getChildWithName ("UI").getProperty ("compare").isBool());
    EXPECT_TRUE (saved.getChildWithName ("REFERENCE").getProperty ("path").isString());

    // The block holds exactly the stream, from its start.
    juce::MemoryBlock block ("junk that must go", 17);
    processor.getStateInformation (block);
    juce::MemoryOutputStream out;
    expected.writeToStream (out);
    EXPECT_EQ (block, out.getMemoryBlock());
}

// Parameters, page settings and the reference travel to a new instance, which decodes the file and
// places it on the timeline where the user had it (here from the timeline's start), whatever time the
// host shows when the decode ends.
TEST_F (TandrelStateTest, RoundTripWithAReference)
{
    ASSERT_TRUE (bttest::loadAndWait (processor, reference).ok);
    setParameter (processor, "trim", -4.2f);
    setParameter (processor, "mode", 2.0f);
    processor.setUiProperty ("view", "balance");
    processor.setUiProperty ("compare", true);
    const auto block = save (processor);

    btp::BrevantTandrelProcessor restored { control.opener() };
    restored.prepareToPlay (48000.0, 512);
    hostAt (restored, 0.5);
    restored.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (restored.engine.trimDb.load(), (double) -4.2f);
    EXPECT_EQ (restored.engine.mode.load(), 2);
    EXPECT_EQ (restored.getUiState().getProperty ("view").toString(), "balance");
    EXPECT_TRUE ((bool) restored.getUiState().getProperty ("compare"));

    bttest::settleLoads (restored);
    EXPECT_EQ (restored.getCurrentReferencePath(), reference.getFullPathName());
    ASSERT_NE (restored.engine.getReference(), nullptr);
    EXPECT_EQ (restored.engine.getReferencePosition(), 0.5) << "the reference moved to the host's time";
    EXPECT_EQ (save (restored), block);
}

// A state that names no reference leaves the playing one alone (while parameters and page settings are
// restored). One that names a file that is gone asks for that file all the same: B falls silent, the
// reference is reported missing, and the path is saved again rather than lost.
TEST_F (TandrelStateTest, MissingReferenceIsKeptAsAsked)
{
    ASSERT_TRUE (bttest::loadAndWait (processor, reference).ok);
    const auto gone = folder.child ("gone.wav");
    ASSERT_TRUE (other.copyFileTo (gone));
    auto namingGone = stateNaming (processor, gone.getFullPathName());
    ASSERT_TRUE (gone.deleteFile());

    auto namingNothing = stateNaming (processor, "");
    namingNothing.getChildWithName ("UI").setProperty ("view", "meters", nullptr);
    restore (processor, namingNothing);
    bttest::settleLoads (processor);
    EXPECT_EQ (processor.getUiState().getProperty ("view").toString(), "meters");
    EXPECT_EQ (processor.getCurrentReferencePath(), reference.getFullPathName());
    ASSERT_NE (processor.engine.getReference(), nullptr);
    EXPECT_EQ (processor.engine.getReference()->name, "reference.wav");

    namingGone.getChildWithName ("UI").setProperty ("view", "waveform", nullptr);
    restore (processor, namingGone);
    bttest::settleLoads (processor);
    EXPECT_EQ (processor.getUiState().getProperty ("view").toString(), "waveform");
    EXPECT_EQ (processor.engine.getReference(), nullptr);
    EXPECT_EQ (processor.getReferenceStatus(), btp::BrevantTandrelProcessor::ReferenceStatus::missing);
    EXPECT_EQ (processor.getRequestedReferencePath(), gone.getFullPathName());
    EXPECT_EQ (savedTree (processor).getChildWithName ("REFERENCE").getProperty ("path").toString(), gone.getFullPathName());
    EXPECT_EQ (control.decodes(), 1);
}

// A reopened project keeps the reference it names and where the user placed it on the timeline, through
// save and reopen, whether its file is there, was moved away, or is still being decoded when the host
// saves; with the file there, B plays it at that place whatever the host's time when the decode ended.
TEST_F (TandrelStateTest, ReopenedProjectKeepsItsReferenceAndItsPlace)
{
    constexpr double start = 12.5;   // host time at which the reference's first sample plays
    enum class File { present, moved, decoding };
    for (const auto file : { File::present, File::moved, File::decoding })
    {
        SCOPED_TRACE ((int) file);
        const auto path = bttest::writeWav (folder.child ("project-reference.wav"), 48000.0, 2, 3 * 48000,
                                            bttest::noiseSample);
        auto state = stateNaming (processor, path.getFullPathName());
        state.getChildWithName ("REFERENCE").setProperty ("start", start, nullptr);
        if (file == File::moved)
        {
            ASSERT_TRUE (path.deleteFile());
        }

        btp::BrevantTandrelProcessor opened { control.opener() };
        opened.prepareToPlay (48000.0, 512);
        hostAt (opened, 14.0);   // where the play head rests when the project opens
        if (file == File::decoding)
            control.hold();
        restore (opened, state);

        for (int reopen = 0; reopen < 2; ++reopen)
        {
            const auto saved = savedTree (opened).getChildWithName ("REFERENCE");
            EXPECT_EQ (saved.getProperty ("path").toString(), path.getFullPathName()) << reopen;
            EXPECT_EQ ((double) saved.getProperty ("start"), start) << reopen;
            if (reopen == 0)
                restore (opened, savedTree (opened));
        }

        control.release();
        bttest::settleLoads (opened);
        const auto status = opened.getReferenceStatus();
        EXPECT_EQ (status, file == File::moved ? btp::BrevantTandrelProcessor::ReferenceStatus::missing
                                               : btp::BrevantTandrelProcessor::ReferenceStatus::ready);
        if (file == File::moved)
        {
            EXPECT_EQ (opened.engine.getReference(), nullptr);
            continue;
        }

        // Played from host time start + 1 s with B heard: B is the file from its second 1.
        EXPECT_EQ (opened.engine.getReferencePosition(), 14.0 - start);
        setParameter (opened, "source", 1.0f);
        opened.prepareToPlay (48000.0, 1024);   // B heard at once
        head.place (true, start + 1.0, 48000.0);
        opened.setPlayHead (&head);
        const auto out = bttest::processConstant (opened, 1024, 0.0f);
        for (int i = 0; i < 1024; i += 97)
            ASSERT_EQ (out.getSample (1, i), bttest::noiseSample (1, 48000 + i)) << i;
        ASSERT_TRUE (path.deleteFile());
    }
}

// Paths JUCE would resolve against the host's working folder count as missing, even where that folder
// holds a file of that name.
TEST_F (TandrelStateTest, PathsThatAreNotAbsoluteCountAsMissing)
{
    const auto previous = juce::File::getCurrentWorkingDirectory();
    folder.get().setAsCurrentWorkingDirectory();
    const juce::String paths[] { "C:\\Music\\a.wav", "a.wav", "./a.wav", "../" + folder.get().getFileName() + "/a.wav",
                                 "/../a.wav", folder.get().getFullPathName() + "/./a.wav" };
    for (const auto& path : paths)
        ASSERT_TRUE (reference.copyFileTo (folder.get().getChildFile (path.fromLastOccurrenceOf ("/", false, false))));

    for (const auto& path : paths)
    {
        SCOPED_TRACE (path);
        restore (processor, stateNaming (processor, path));
        processor.assignReference (path);
        bttest::settleLoads (processor);
        EXPECT_EQ (control.decodes(), 0);
        EXPECT_EQ (processor.engine.getReference(), nullptr);
    }
    previous.setAsCurrentWorkingDirectory();

    EXPECT_TRUE (btp::isUsableReferencePath (reference.getFullPathName()));
}

TEST_F (TandrelStateTest, PageSettingsTakeExactlyTheSavedProperties)
{
    auto state = savedTree (processor);
    auto ui = state.getChildWithName ("UI");
    ui.removeProperty ("compare", nullptr);
    ui.setProperty ("extra", 3, nullptr);
    restore (processor, state);
    EXPECT_FALSE (processor.getUiState().hasProperty ("compare"));
    EXPECT_EQ ((int) processor.getUiState().getProperty ("extra"), 3);
    EXPECT_EQ (processor.getUiState().getProperty ("view").toString(), "spectrum");
}

TEST_F (TandrelStateTest, WithoutParametersTheEngineIsStillResynchronised)
{
    setParameter (processor, "levelMatch", 1.0f);
    auto state = savedTree (processor);
    state.removeChild (state.getChildWithName ("PARAMS"), nullptr);
    processor.engine.levelMatch.store (false);
    processor.engine.trimDb.store (7.0);

    restore (processor, state);
    EXPECT_TRUE (processor.engine.levelMatch.load());
    EXPECT_EQ (processor.engine.trimDb.load(), 0.0);
}

// The second restore of a state finds the file in the cache: current at once, no seek.
TEST_F (TandrelStateTest, SecondRestoreIsACacheHitWithoutASeek)
{
    const auto state = stateNaming (processor, reference.getFullPathName());
    restore (processor, state);
    bttest::settleLoads (processor);
    ASSERT_TRUE (bttest::loadAndWait (processor, other).ok);
    hostAt (processor, 0.25);

    restore (processor, state);
    EXPECT_EQ (processor.getNumLoadsInFlight(), 0);
    EXPECT_EQ (processor.getCurrentReferencePath(), reference.getFullPathName());
    EXPECT_EQ (processor.engine.getReferencePosition(), 0.25);
    EXPECT_EQ (control.decodes(), 2);
}

// Bytes the host hands over that are not a state this plug-in can read, or not this plug-in's state,
// change nothing at all.
TEST_F (TandrelStateTest, HostileBlobsChangeNothing)
{
    ASSERT_TRUE (bttest::loadAndWait (processor, reference).ok);
    setParameter (processor, "smoothing", 0.2f);
    const double smoothing = processor.engine.smoothing.load();
    ASSERT_NEAR (smoothing, 0.2, 1e-6);
    const auto before = save (processor);

    std::vector<std::pair<std::string, bplugtest::Bytes>> blobs;
    for (const auto& c : bplugtest::stateBlobCases())
        if (c.expected != bplug::StateBlobProblem::none)
            blobs.emplace_back (c.label, c.bytes);
    // Every cut of a real state (a host that stored it partly).
    for (std::size_t length = 0; length < before.getSize(); length += 7)
        blobs.emplace_back ("cut at " + std::to_string (length),
                            bplugtest::Bytes (before.begin(), before.begin() + (std::ptrdiff_t) length));

    // Trees of another type: the loudness meter's state (a chunk pasted into the wrong plug-in), and
    // a state of this plug-in with other parameters, settings and reference under another name.
    const auto bytesOf = [] (const juce::ValueTree& tree)
    {
        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        const auto* data = static_cast<const std::uint8_t*> (out.getData());
        return bplugtest::Bytes (data, data + out.getDataSize());
    };
    juce::ValueTree caldenState ("BrevantCalden");
    caldenState.setProperty ("version", 1, nullptr);
    juce::ValueTree caldenUi ("UI");
    for (const auto& [key, value] : { std::pair<const char*, juce::var> { "target", "streaming" }, { "view", "history" }, { "hold", true },
                                      { "average", true }, { "range", "full" }, { "resolution", "oct3" }, { "slope", 0.0 }, { "autoReset", true } })
        caldenUi.setProperty (key, value, nullptr);
    caldenState.appendChild (caldenUi, nullptr);
    blobs.emplace_back ("the loudness meter's state", bytesOf (caldenState));

    auto different = stateNaming (processor, other.getFullPathName());
    for (auto param : different.getChildWithName ("PARAMS"))
        if (param["id"].toString() == "smoothing")
            param.setProperty ("value", 0.9, nullptr);
    different.getChildWithName ("UI").setProperty ("view", "balance", nullptr);
    for (const auto* rootType : { "SomethingElse", "brevanttandrel", "BrevantCalden" })
    {
        juce::ValueTree renamed (rootType);
        renamed.copyPropertiesAndChildrenFrom (different, nullptr);
        blobs.emplace_back (std::string ("this plug-in's state with the root ") + rootType, bytesOf (renamed));
    }

    for (const auto& [label, bytes] : blobs)
    {
        SCOPED_TRACE (label);
        processor.setStateInformation (bytes.data(), (int) bytes.size());
        EXPECT_EQ (save (processor), before);
        EXPECT_EQ (processor.engine.smoothing.load(), smoothing);
    }
    processor.setStateInformation (nullptr, 100);
    EXPECT_EQ (save (processor), before);
}

// JUCE lets a NaN through its range snapping; the engine never gets it, so the output stays finite
// even with a reference playing under A.
TEST_F (TandrelStateTest, NotANumberInTheStateNeverReachesTheEngine)
{
    ASSERT_TRUE (bttest::loadAndWait (processor, reference).ok);
    auto state = savedTree (processor);
    auto params = state.getChildWithName ("PARAMS");
    for (auto param : params)
        param.setProperty ("value", std::numeric_limits<double>::quiet_NaN(), nullptr);
    restore (processor, state);
    ASSERT_TRUE (std::isnan (processor.parameters.getRawParameterValue ("trim")->load()));

    EXPECT_EQ (processor.engine.trimDb.load(), 0.0);
    EXPECT_EQ (processor.engine.smoothing.load(), 0.5);
    EXPECT_EQ (processor.engine.mode.load(), 0);
    EXPECT_EQ (processor.engine.source.load(), 0);

    head.place (true, 0.1, 48000.0);
    const auto out = bttest::processConstant (processor, 512, 0.25f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_TRUE (std::isfinite (out.getSample (c, i))) << c << ", " << i;
}

} // namespace
