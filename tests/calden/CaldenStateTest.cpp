/*
 * Checks how the processor saves and restores its settings tree and what the restored settings
 * change in the engine. The saved state is a root tree with a "version" of 1 and a "UI" child
 * holding eight settings in a fixed order, compared byte for byte with `savedState (defaultUi())`.
 * The "resolution" setting chooses the engine's spectrum mode and "autoReset" switches automatic
 * resets. A restore keeps unknown keys and refills missing ones with defaults. Blobs that the
 * state check refuses, that JUCE cannot read, or that have another root type change nothing,
 * including the engine and the restore count.
 */
#include "BrevantCaldenProcessor.h"
#include "CaldenMessages.h"
#include "CaldenSettings.h"
#include "StateBlobBytes.h"
#include "plugin/StateBlobCheck.h"

#include <gtest/gtest.h>

namespace
{
using bcp::BrevantCaldenProcessor;

juce::MemoryBlock stateOf (BrevantCaldenProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// Writes the tree in JUCE's binary form into a new block. The flush before returning makes sure
// every byte has reached the block.
juce::MemoryBlock blockOf (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    tree.writeToStream (out);
    out.flush();
    return block;
}

void restore (BrevantCaldenProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

juce::StringArray keysOf (const juce::ValueTree& tree)
{
    juce::StringArray keys;
    for (int i = 0; i < tree.getNumProperties(); ++i)
        keys.add (tree.getPropertyName (i).toString());
    return keys;
}

// The default keys in the order the processor creates them; `keysOf` preserves order, so
// comparisons with this list also check ordering.
const juce::StringArray defaultKeys { "target", "view", "hold", "average", "range", "resolution", "slope", "autoReset" };

/** The eight settings with their defaults, written out here rather than taken from the code. */
juce::ValueTree defaultUi()
{
    juce::ValueTree ui ("UI");
    ui.setProperty ("target", "streaming", nullptr);
    ui.setProperty ("view", "spectrum", nullptr);
    ui.setProperty ("hold", true, nullptr);
    ui.setProperty ("average", true, nullptr);
    ui.setProperty ("range", "full", nullptr);
    ui.setProperty ("resolution", "oct3", nullptr);
    ui.setProperty ("slope", 0.0, nullptr);
    ui.setProperty ("autoReset", true, nullptr);
    return ui;
}

// `rootType` defaults to the plug-in's own root type and can be set to another one to build states
// that must be refused.
juce::ValueTree savedState (const juce::ValueTree& ui, const juce::Identifier& rootType = "BrevantCalden")
{
    juce::ValueTree root (rootType);
    root.setProperty ("version", 1, nullptr);
    root.appendChild (ui, nullptr);
    return root;
}

//==============================================================================
TEST (CaldenState, AFreshInstanceSavesTheDefaultsInItsOwnTree)
{
    BrevantCaldenProcessor processor;
    EXPECT_EQ (keysOf (processor.getUiState()), defaultKeys);
    // The default resolution oct3 is already applied to the engine when the processor is
    // constructed, with no restore or block first.
    EXPECT_EQ (processor.getEngine().getSpectrumMode(), 4) << "applied in the constructor: oct3";
    EXPECT_TRUE (processor.isAutoResetOn());

    juce::MemoryBlock block;
    // A 4096-byte block filled with 0xee must come back holding exactly the tree's bytes. The
    // state replaces the block's contents rather than adding to them.
    block.setSize (4096);
    block.fillWith (0xee);
    processor.getStateInformation (block);
    EXPECT_EQ (block, blockOf (savedState (defaultUi()))) << "replaced, not appended to";
}

TEST (CaldenState, RestoringElsewhereGivesTheSameSettingsAndNativeValues)
{
    BrevantCaldenProcessor fresh, restored;
    restore (restored, stateOf (fresh));
    EXPECT_TRUE (restored.getUiState().isEquivalentTo (defaultUi()));
    EXPECT_EQ (restored.getEngine().getSpectrumMode(), 4);
    EXPECT_TRUE (restored.isAutoResetOn());

    BrevantCaldenProcessor changed, other;
    changed.setUiProperty ("resolution", "oct6");
    changed.setUiProperty ("autoReset", false);
    changed.setUiProperty ("slope", 4.5);
    changed.setUiProperty ("target", "broadcast");
    restore (other, stateOf (changed));
    EXPECT_TRUE (other.getUiState().isEquivalentTo (changed.getUiState()));
    // oct6 maps to mode 3. Restoring also reapplies the resolution and auto-reset to the engine,
    // and saving again gives identical bytes.
    EXPECT_EQ (other.getEngine().getSpectrumMode(), 3);
    EXPECT_FALSE (other.isAutoResetOn());
    EXPECT_EQ (stateOf (other), stateOf (changed));
}

TEST (CaldenSettings, ResolutionMapsCaseSensitivelyAndOnlyAcceptedKeysAreStored)
{
    struct Case { juce::var resolution; int mode; };
    // Exact names map to modes 0 to 4, from fft to oct3. Anything else (wrong case, empty text, a
    // number, void) falls back to mode 4, while the value is still stored unchanged.
    const Case cases[] { { "fft", 0 }, { "oct24", 1 }, { "oct12", 2 }, { "oct6", 3 }, { "oct3", 4 },
                         { "OCT6", 4 }, { "", 4 }, { 3, 4 }, { juce::var(), 4 } };

    BrevantCaldenProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.resolution.toString());
        processor.setUiProperty ("resolution", c.resolution);
        EXPECT_EQ (processor.getUiState()["resolution"], c.resolution) << "stored as given";
        EXPECT_EQ (processor.getEngine().getSpectrumMode(), c.mode);
    }

    processor.setUiProperty ("resolution", "oct6");
    // Keys outside the eight settings, including differently cased ones and the root's "version",
    // are ignored: the key list is unchanged and the mode stays at 3.
    for (const auto* key : { "Resolution", "RESOLUTION", "foo", "", "version" })
        processor.setUiProperty (key, "fft");
    EXPECT_EQ (keysOf (processor.getUiState()), defaultKeys);
    EXPECT_EQ (processor.getEngine().getSpectrumMode(), 3);

    processor.setUiProperty ("autoReset", false);
    EXPECT_FALSE (processor.isAutoResetOn()) << "at once";
    processor.setUiProperty ("autoReset", "off");
    // A text value is read by its truth conversion, so "off" leaves auto-reset off, and the number
    // 1 turns it on.
    EXPECT_FALSE (processor.isAutoResetOn()) << "a text that does not convert to true";
    processor.setUiProperty ("autoReset", 1);
    EXPECT_TRUE (processor.isAutoResetOn());
}

// A project from elsewhere: keys missing come back (after the others), keys unknown stay and reach
// the page, only the "UI" child counts.
TEST (CaldenState, RestoreKeepsWhatItFindsAndFillsWhatIsMissing)
{
    // Slope is missing, resolution is in the wrong case, an unknown key is present, and hold is
    // not a bool.
    auto ui = defaultUi();
    ui.removeProperty ("slope", nullptr);
    ui.setProperty ("resolution", "OCT6", nullptr);
    ui.setProperty ("extra", "kept", nullptr);
    ui.setProperty ("hold", "not a bool", nullptr);

    {
        BrevantCaldenProcessor processor;
        // Set before the restore to show that a missing key comes back as its default (0.0), not
        // as the value held before.
        processor.setUiProperty ("slope", 3.0);
        restore (processor, blockOf (savedState (ui.createCopy())));

        // Saved keys keep their saved order, the unknown "extra" stays after them, and the missing
        // "slope" is appended last.
        EXPECT_EQ (keysOf (processor.getUiState()),
                   juce::StringArray ({ "target", "view", "hold", "average", "range", "resolution", "autoReset", "extra", "slope" }));
        EXPECT_EQ (processor.getUiState()["slope"], juce::var (0.0)) << "the default, not the value before";
        EXPECT_EQ (processor.getUiState()["hold"], juce::var ("not a bool"));
        EXPECT_EQ (processor.getEngine().getSpectrumMode(), 4) << "OCT6 is not oct6";

        // Unknown keys are sent to the page inside "ui".
        const auto state = bcp::makeStateVar (processor.getUiState(), false, "1.0.0");
        EXPECT_EQ (state["ui"]["extra"], juce::var ("kept"));
    }

    // A tree without a "UI" child keeps the settings and applies them.
    BrevantCaldenProcessor processor;
    processor.setUiProperty ("view", "history");
    juce::ValueTree bare ("BrevantCalden");
    bare.setProperty ("version", 7, nullptr);
    // The root has a version but no "UI" child, so the current settings, here view = history, stay
    // unchanged.
    restore (processor, blockOf (bare));
    EXPECT_EQ (processor.getUiState()["view"], juce::var ("history"));
}

// Host bytes are not trusted: what the state check refuses, what JUCE cannot read, and a tree that is
// not this plug-in's state change nothing. The check's own table of hostile blobs lives with the
// check; these are the plug-in's entry.
TEST (CaldenState, HostileBlobsChangeNothing)
{
    using namespace bplugtest;
    BrevantCaldenProcessor source;
    const auto valid = stateOf (source);
    const auto* validBytes = static_cast<const std::uint8_t*> (valid.getData());

    // Malformed inputs: a single byte, trees nested 100 000 deep, count fields claiming far more
    // items or properties than the bytes hold, and plain text.
    std::vector<std::pair<std::string, Bytes>> blobs {
        { "one byte", { 0x02 } },
        { "nested 100 000 deep", nestedTrees (100000) },
        // A tree whose one property is an array claiming 2^31 - 1 items, in 17 bytes.
        { "huge array claim", tree ("UI", { { "a", rawVar (7, compressedInt (0x7fffffff)) } }) },
        { "a UI child claiming a million properties", tree ("BrevantCalden", {}, { Bytes { 'U', 'I', 0 } + compressedInt (1000000) }) },
        { "text", { 'h', 'e', 'l', 'l', 'o' } },
    };

    // Trees JUCE would read, and apply, but the check refuses: a "UI" child asking for another
    // resolution, behind a name longer than the check allows, or with arrays nested too deep.
    const auto settingsChild = [] (std::vector<std::pair<std::string_view, Bytes>> more)
    {
        more.push_back ({ "resolution", stringVar ("oct6") });
        return tree ("BrevantCalden", { { "version", intVar (1) } }, { tree ("UI", more) });
    };
    // A property name one byte longer than the check's limit.
    const std::string longName (bplug::maxStateNameBytes + 1, 'n');
    blobs.push_back ({ "a UI child with a name too long", settingsChild ({ { std::string_view (longName), intVar (1) } }) });
    // The starting empty array plus `maxStateNesting` wrappers gives one level more than the
    // limit.
    auto deepArray = arrayVar ({});
    for (int level = 1; level <= bplug::maxStateNesting; ++level)
        deepArray = arrayVar ({ deepArray });
    blobs.push_back ({ "a UI child with arrays nested too deep", settingsChild ({ { std::string_view ("deep"), deepArray } }) });
    // The last two blobs are checked to be readable by JUCE with resolution oct6, so any refusal
    // must come from the state check, not from the reader.
    for (std::size_t i = blobs.size() - 2; i < blobs.size(); ++i)
        ASSERT_EQ (juce::ValueTree::readFromData (blobs[i].second.data(), blobs[i].second.size())
                       .getChildWithName ("UI")["resolution"], juce::var ("oct6")) << blobs[i].first << ": JUCE itself would read it";
    // Every truncation of a valid state, from 1 byte up to one byte short of the whole.
    for (std::size_t cut = 1; cut < valid.getSize(); ++cut)
        blobs.push_back ({ "the state cut at " + std::to_string (cut), Bytes (validBytes, validBytes + cut) });

    // Trees of another type with a "UI" child asking for another resolution: the reference plug-in's
    // state (a chunk pasted into the wrong plug-in), and this plug-in's own state under another name.
    const auto bytesOf = [] (const juce::ValueTree& tree)
    {
        const auto block = blockOf (tree);
        const auto* data = static_cast<const std::uint8_t*> (block.getData());
        return Bytes (data, data + block.getSize());
    };
    // States with a valid "UI" child asking for oct6 but under another root: another plug-in's
    // state, a lowercase version of this root's name, and "UI" itself as the root.
    auto otherUi = defaultUi();
    otherUi.setProperty ("resolution", "oct6", nullptr);
    juce::ValueTree tandrelState ("BrevantTandrel");
    tandrelState.setProperty ("version", 1, nullptr);
    tandrelState.appendChild (juce::ValueTree ("PARAMS"), nullptr);
    tandrelState.appendChild (otherUi.createCopy(), nullptr);
    tandrelState.appendChild (juce::ValueTree ("REFERENCE"), nullptr);
    blobs.push_back ({ "the reference plug-in's state", bytesOf (tandrelState) });
    for (const auto* rootType : { "SomethingElse", "brevantcalden", "UI" })
        blobs.push_back ({ std::string ("a state with the root ") + rootType, bytesOf (savedState (otherUi.createCopy(), rootType)) });

    BrevantCaldenProcessor processor;
    // fft (mode 0) and auto-reset off differ from both the defaults and oct6, so a restore that
    // wrongly took effect, or fell back to defaults, would change these values.
    processor.setUiProperty ("resolution", "fft");
    processor.setUiProperty ("autoReset", false);
    const auto before = processor.getUiState().createCopy();

    for (const auto& [what, bytes] : blobs)
    {
        SCOPED_TRACE (what);
        processor.setStateInformation (bytes.data(), (int) bytes.size());
        EXPECT_TRUE (processor.getUiState().isEquivalentTo (before));
        EXPECT_EQ (keysOf (processor.getUiState()), defaultKeys);
        EXPECT_EQ (processor.getEngine().getSpectrumMode(), 0);
        EXPECT_FALSE (processor.isAutoResetOn());
        // A refused blob must not increase the restore count.
        EXPECT_EQ (processor.getStateRestoreCount(), 0u) << "an open editor would show a restore";
    }

    // A null pointer, a zero size and a negative size are all ignored, leaving the settings and
    // the engine mode unchanged.
    processor.setStateInformation (nullptr, 100);
    processor.setStateInformation (valid.getData(), 0);
    processor.setStateInformation (valid.getData(), -5);
    EXPECT_TRUE (processor.getUiState().isEquivalentTo (before));
    EXPECT_EQ (processor.getEngine().getSpectrumMode(), 0);
}

} // namespace
