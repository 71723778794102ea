// Damaged plug-in state handed to the real bundles through JUCE's VST3 wrapper, as a host reopening a
// damaged project does: every single-bit flip and every truncation of a saved state, JUCE's trailer
// with each field out of range, random bytes, huge counts, nothing at all, and host streams that
// answer their reads falsely. One test host per plug-in goes through all of them; it must answer
// every one, and afterwards the instance holds either what it held before (the state was refused),
// the saved state (the damage missed what the plug-in reads) or another state that restores to
// itself. Last, each plug-in is handed the other's state.

#include "HostProcess.h"
#include "HostileStateBlobs.h"

#include "support/juce/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

namespace
{
using plugtest::quoted;
using plugtest::text;
using bplugtest::Bytes;
using bplugtest::operator+;
using plugtest::HostProcess;

juce::String base64Of (const Bytes& bytes)
{
    return juce::Base64::toBase64 (bytes.data(), bytes.size());
}

Bytes bytesOf (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    const auto* data = static_cast<const std::uint8_t*> (out.getData());
    return Bytes (data, data + out.getDataSize());
}

Bytes littleEndian64 (std::uint64_t value)
{
    Bytes out;

    for (int i = 0; i < 8; ++i)
        out.push_back (std::uint8_t (value >> (8 * i)));

    return out;
}

// What JUCE's wrapper puts after a plug-in's own state: a zero word, its private tree, that tree's
// size and the identifier.
const Bytes identifier { 'J', 'U', 'C', 'E', 'P', 'r', 'i', 'v', 'a', 't', 'e', 'D', 'a', 't', 'a' };

Bytes withTrailer (const Bytes& own, const Bytes& privateTree, std::uint64_t sizeField, std::uint64_t zeroWord = 0)
{
    return own + littleEndian64 (zeroWord) + privateTree + littleEndian64 (sizeField) + identifier;
}

/** The length of a plug-in's own state in front of an intact trailer; 0 when there is none. */
std::size_t ownStateLength (const Bytes& state)
{
    if (state.size() < identifier.size() + 16 || ! std::equal (identifier.begin(), identifier.end(), state.end() - std::ptrdiff_t (identifier.size())))
        return 0;

    std::uint64_t privateSize = 0;

    for (int i = 0; i < 8; ++i)
        privateSize |= std::uint64_t (state[state.size() - identifier.size() - 8 + (std::size_t) i]) << (8 * i);

    return privateSize <= state.size() - identifier.size() - 16 ? state.size() - identifier.size() - 16 - (std::size_t) privateSize : 0;
}

/** Whether two states the wrapper wrote say the same: equal trailers (the bypass), and plug-in trees
    alike but for the order of properties, which a restore takes partly from the state before. */
bool sameState (const Bytes& a, const Bytes& b)
{
    const auto lengthA = ownStateLength (a), lengthB = ownStateLength (b);

    if (lengthA == 0 || lengthB == 0 || ! std::equal (a.begin() + std::ptrdiff_t (lengthA), a.end(), b.begin() + std::ptrdiff_t (lengthB), b.end()))
        return a == b;

    return juce::ValueTree::readFromData (a.data(), lengthA).isEquivalentTo (juce::ValueTree::readFromData (b.data(), lengthB));
}

/** A state for a failure message: the tree it starts with, then every byte in hex. */
std::string describe (const Bytes& state)
{
    const auto tree = juce::ValueTree::readFromData (state.data(), state.size());
    return (tree.isValid() ? tree.toXmlString() : juce::String ("(no tree)\n")).toStdString()
           + juce::String::toHexString (state.data(), (int) state.size()).toStdString() + "\n";
}

Bytes privateTreeWithBypass (bool bypassed)
{
    juce::ValueTree tree ("JUCEPrivateData");
    tree.setProperty ("Bypass", bypassed, nullptr);
    return bytesOf (tree);
}

/** How the bytes reach the plug-in: JUCE's own hosting (IComponent::setState through a stream
    without ISizeableStream, then IEditController::setComponentState), or IComponent::setState
    through a stream with ISizeableStream, as most hosts' streams are. */
enum class Route { juceHost, sizeableStream };

class Instance
{
public:
    Instance (HostProcess& h, const char* bundle) : host (h)
    {
        const auto answer = host.send ("load " + quoted (bundle));
        loaded = (bool) answer["ok"];
        id = juce::String ((int) answer["id"]);
    }

    bool isLoaded() const { return loaded; }

    Bytes save()
    {
        juce::MemoryOutputStream out;
        juce::Base64::convertFromBase64 (out, host.send ("save " + id)["component"].toString());
        const auto* data = static_cast<const std::uint8_t*> (out.getData());
        return Bytes (data, data + out.getDataSize());
    }

    /** Hands the bytes over; the host's answer must say it is alive and the wrapper let go of the stream. */
    ::testing::AssertionResult hand (const Bytes& bytes, Route route)
    {
        const auto encoded = bytes.empty() ? juce::String() : " " + base64Of (bytes);
        const auto answer = route == Route::juceHost ? host.send ("restore " + id + encoded)
                                                     : host.send ("setstate " + id + " sizeable" + encoded);

        if (! (bool) answer["ok"])
            return ::testing::AssertionFailure() << "the host did not answer: " << text (answer);

        if (route == Route::sizeableStream && (int) answer["heldReferences"] != 0)
            return ::testing::AssertionFailure() << "the plug-in kept the stream: " << text (answer);

        return ::testing::AssertionSuccess();
    }

    HostProcess& host;
    juce::String id;

private:
    bool loaded = false;
};

/** One plug-in: its bundle and how to bring an instance into a saved state unlike its defaults. */
struct PluginCase
{
    const char* name;
    const char* bundle;
    std::function<juce::ValueTree (const juce::ValueTree& defaults, const juce::File& folder)> customised;
};

/** A 16-bit stereo WAV of a quiet tone, a second long. */
juce::File writeReference (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), 48000.0, 2, 16, {}, 0));
    juce::AudioBuffer<float> block (2, 48000);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample (c, i, 0.25f * std::sin (0.05f * (float) i));

    writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples());
    return file;
}

juce::ValueTree customisedCalden (const juce::ValueTree& defaults, const juce::File&)
{
    auto state = defaults.createCopy();
    auto ui = state.getChildWithName ("UI");
    ui.setProperty ("target", "broadcast", nullptr);
    ui.setProperty ("view", "history", nullptr);
    ui.setProperty ("hold", false, nullptr);
    ui.setProperty ("average", false, nullptr);
    ui.setProperty ("range", "top", nullptr);
    ui.setProperty ("resolution", "oct12", nullptr);
    ui.setProperty ("slope", 4.5, nullptr);
    ui.setProperty ("autoReset", false, nullptr);
    return state;
}

juce::ValueTree customisedTandrel (const juce::ValueTree& defaults, const juce::File& folder)
{
    auto state = defaults.createCopy();

    // Every parameter away from its default, values with fraction bits (whose exponent a flip can
    // turn into a NaN) where the range allows.
    auto params = state.getChildWithName ("PARAMS");
    const std::map<juce::String, double> values { { "source", 1.0 }, { "levelMatch", 1.0 }, { "trim", -4.5 },
                                                  { "mode", 2.0 }, { "smoothing", 0.75 } };
    for (auto param : params)
        if (const auto it = values.find (param["id"].toString()); it != values.end())
            param.setProperty ("value", it->second, nullptr);

    auto ui = state.getChildWithName ("UI");
    ui.setProperty ("view", "balance", nullptr);
    ui.setProperty ("compare", true, nullptr);

    state.getChildWithName ("REFERENCE").setProperty ("path", writeReference (folder.getChildFile ("reference.wav")).getFullPathName(), nullptr);
    return state;
}

void PrintTo (const PluginCase& plugin, std::ostream* out)
{
    *out << plugin.name;
}

const PluginCase plugins[] {
    { "Calden", CALDEN_BUNDLE, customisedCalden },
    { "Tandrel", TANDREL_BUNDLE, customisedTandrel },
};

class DamagedStateInHost : public ::testing::TestWithParam<PluginCase>
{
protected:
    void SetUp() override
    {
        instance = std::make_unique<Instance> (host, GetParam().bundle);
        ASSERT_TRUE (instance->isLoaded());

        defaults = instance->save();
        const auto defaultTree = juce::ValueTree::readFromData (defaults.data(), defaults.size());
        ASSERT_TRUE (defaultTree.isValid());
        const auto customised = GetParam().customised (defaultTree, folder.get());
        ASSERT_TRUE (instance->hand (bytesOf (customised), Route::juceHost));

        // A reference loads on the plug-in's worker; once it plays, the saved state names it.
        const auto referencePath = customised.getChildWithName ("REFERENCE")["path"].toString();
        ASSERT_TRUE (plugtest::waitUntil ([&]
        {
            const auto state = instance->save();
            return juce::ValueTree::readFromData (state.data(), state.size()).getChildWithName ("REFERENCE")["path"].toString() == referencePath;
        }, 60000)) << "the reference never loaded";

        saved = instance->save();
        ownLength = ownStateLength (saved);
        ASSERT_TRUE (juce::ValueTree::readFromData (saved.data(), ownLength).isValid());
        ASSERT_NE (saved, defaults);

        // Restoring the defaults is how every case starts. A restore never drops a reference, so a
        // Tandrel instance keeps playing it, and saves it with where it starts on the timeline: that
        // is its state before each case.
        ASSERT_TRUE (instance->hand (defaults, Route::juceHost));
        before = instance->save();
        auto beforeTree = juce::ValueTree::readFromData (before.data(), ownStateLength (before)).createCopy();
        if (auto reference = beforeTree.getChildWithName ("REFERENCE"); reference.isValid())
        {
            reference.setProperty ("path", "", nullptr);
            reference.removeProperty ("start", nullptr);
        }
        ASSERT_TRUE (beforeTree.isEquivalentTo (defaultTree)) << "restoring the defaults left\n" << describe (before);

        ASSERT_TRUE (instance->hand (saved, Route::juceHost));
        ASSERT_EQ (instance->save(), saved) << "the saved state does not restore to itself";
    }

    enum class Outcome { before, saved, other };

    /** Starts from the defaults, hands damaged over, and says what the instance holds afterwards;
        anything but the state before or the saved state must restore to itself. */
    Outcome handDamaged (const Bytes& damaged, Route route)
    {
        EXPECT_TRUE (instance->hand (defaults, Route::juceHost));
        const auto handed = instance->hand (damaged, route);
        EXPECT_TRUE (handed);

        if (! handed)
            return Outcome::other;

        const auto after = instance->save();

        if (sameState (after, before))
            return Outcome::before;

        if (sameState (after, saved))
            return Outcome::saved;

        EXPECT_TRUE (instance->hand (defaults, Route::juceHost));
        EXPECT_TRUE (instance->hand (after, Route::juceHost));
        const auto again = instance->save();
        EXPECT_TRUE (sameState (again, after)) << "the state left by the damaged one does not restore to itself:\n"
                                     << describe (after) << "restores as\n" << describe (again);
        return Outcome::other;
    }

    static const char* nameOf (Outcome o)
    {
        return o == Outcome::before ? "the state before" : o == Outcome::saved ? "the saved state" : "another state";
    }

    HostProcess host;
    bmtest::TempFolder folder;
    std::unique_ptr<Instance> instance;
    Bytes defaults, saved, before;
    std::size_t ownLength = 0;
};

const Route routes[] { Route::juceHost, Route::sizeableStream };

const char* routeName (Route route)
{
    return route == Route::juceHost ? "JUCE's hosting" : "a sizeable stream";
}

// Every bit of the saved state flipped, one at a time, through both routes: the host survives each,
// and the instance holds a state it can stand behind. All three outcomes occur (a flipped count is
// refused, a flipped identifier letter leaves the trailer unread, a flipped letter of a setting is
// read as such), so none is missed by accident.
TEST_P (DamagedStateInHost, EveryBitFlip)
{
    for (const auto route : routes)
    {
        std::map<Outcome, int> outcomes;

        for (std::size_t bit = 0; bit < saved.size() * 8; ++bit)
        {
            SCOPED_TRACE (std::string (routeName (route)) + ", bit " + std::to_string (bit));
            auto damaged = saved;
            damaged[bit / 8] ^= std::uint8_t (1u << (bit % 8));
            ++outcomes[handDamaged (damaged, route)];
            ASSERT_FALSE (HasFailure()) << "stopped at the first failing flip";
        }

        std::cout << GetParam().name << ", " << routeName (route) << ": " << saved.size() * 8 << " flips, "
                  << outcomes[Outcome::before] << " refused, " << outcomes[Outcome::saved] << " read as saved, "
                  << outcomes[Outcome::other] << " read as another state" << std::endl;
        EXPECT_GT (outcomes[Outcome::before], 0);
        EXPECT_GT (outcomes[Outcome::saved], 0);
        EXPECT_GT (outcomes[Outcome::other], 0);
    }

    EXPECT_TRUE (host.isRunning());
}

// Cut at every length: while the plug-in's own state is incomplete it is refused; once it is whole,
// the cut trailer is no trailer and the state is read.
TEST_P (DamagedStateInHost, EveryTruncation)
{
    for (const auto route : routes)
        for (std::size_t length = 0; length < saved.size(); ++length)
        {
            SCOPED_TRACE (std::string (routeName (route)) + ", " + std::to_string (length) + " bytes");
            const Bytes cut (saved.begin(), saved.begin() + std::ptrdiff_t (length));
            const auto outcome = handDamaged (cut, route);

            // Cut just after the type of JUCE's private tree, which is the identifier, the block seems
            // to end in a trailer with no private section, and the plug-in gets less than its state.
            const auto seemsToEndInATrailer = length >= identifier.size()
                && std::equal (identifier.begin(), identifier.end(), cut.end() - std::ptrdiff_t (identifier.size()));
            const auto expected = length < ownLength || seemsToEndInATrailer ? Outcome::before : Outcome::saved;
            ASSERT_STREQ (nameOf (outcome), nameOf (expected))
                << "own state " << ownLength << " of " << saved.size() << " bytes:\n" << describe (saved) << "left\n" << describe (instance->save());
            ASSERT_FALSE (HasFailure()) << "stopped at the first failing length";
        }
}

// JUCE's trailer with each field out of range. A private section that does not fit is no private
// section: the whole block goes to the plug-in, which reads its own state and nothing after it. A
// private section that fits but that the state check refuses leaves the bypass alone.
TEST_P (DamagedStateInHost, TrailerFieldsOutOfRange)
{
    const Bytes own (saved.begin(), saved.begin() + std::ptrdiff_t (ownLength));
    const auto privateTree = privateTreeWithBypass (false);
    const auto total = std::uint64_t (withTrailer (own, privateTree, 0).size());

    struct Case { std::string label; Bytes bytes; Outcome expected; };
    std::vector<Case> cases;

    const std::pair<const char*, std::uint64_t> sizes[] {
        { "one past the block's room", total - 30 },
        { "the block's size less the identifier", total - 23 },
        { "the block's size", total },
        { "2^31 - 1", 0x7fffffffu },
        { "2^31", 0x80000000u },
        { "2^32", std::uint64_t { 1 } << 32 },
        { "2^63 - 1", 0x7fffffffffffffffu },
        { "2^63", 0x8000000000000000u },
        { "2^64 - 1", ~std::uint64_t { 0 } },
    };
    for (const auto& [label, size] : sizes)
        cases.push_back ({ std::string ("size ") + label, withTrailer (own, privateTree, size), Outcome::saved });

    cases.push_back ({ "size 0", withTrailer (own, privateTree, 0), Outcome::saved });
    // The private section then takes the whole block, the plug-in's state none of it.
    cases.push_back ({ "size taking the whole block", withTrailer (own, privateTree, total - 31), Outcome::before });
    cases.push_back ({ "zero word not zero", withTrailer (own, privateTree, privateTree.size(), ~std::uint64_t { 0 }), Outcome::saved });

    // Private sections the state check refuses (huge counts, deep nesting, repeated names, cut short),
    // each with its true size.
    for (const auto& blob : bplugtest::stateBlobCases())
        if (blob.expected != bplug::StateBlobProblem::none && ! blob.bytes.empty())
            cases.push_back ({ "private section: " + blob.label, withTrailer (own, blob.bytes, blob.bytes.size()), Outcome::saved });

    for (const auto route : routes)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (routeName (route)) + ", " + c.label);
            EXPECT_STREQ (nameOf (handDamaged (c.bytes, route)), nameOf (c.expected));
            ASSERT_TRUE (host.isRunning());
        }

    // A private section that fits and reads is still honoured.
    const auto bypassed = withTrailer (own, privateTreeWithBypass (true), privateTreeWithBypass (true).size());
    ASSERT_TRUE (instance->hand (bypassed, Route::sizeableStream));
    EXPECT_EQ (instance->save(), bypassed) << "the bypass in JUCE's private section was not taken";
}

// Nothing at all, random bytes (alone and in front of an intact trailer), and the check's table of
// hostile states in the plug-in's own place: each leaves the state as it was.
TEST_P (DamagedStateInHost, EmptyRandomAndHostileStates)
{
    const auto trailer = Bytes (saved.begin() + std::ptrdiff_t (ownLength), saved.end());
    std::vector<std::pair<std::string, Bytes>> refused { { "no bytes", {} } };

    int index = 0;
    for (const auto& blob : bplugtest::randomBlobs (150, 77))
    {
        refused.push_back ({ "random " + std::to_string (index), blob });
        refused.push_back ({ "random " + std::to_string (index++) + " before the trailer", blob + trailer });
    }

    for (const auto& blob : bplugtest::stateBlobCases())
        if (blob.expected != bplug::StateBlobProblem::none)
        {
            refused.push_back ({ blob.label, blob.bytes });
            refused.push_back ({ blob.label + ", before the trailer", blob.bytes + trailer });
        }

    for (const auto route : routes)
        for (const auto& [label, bytes] : refused)
        {
            SCOPED_TRACE (std::string (routeName (route)) + ", " + label);
            // A random blob that reads as a tree by chance is still no tree of the plug-in's type.
            EXPECT_STREQ (nameOf (handDamaged (bytes, route)), nameOf (Outcome::before));
            ASSERT_TRUE (host.isRunning());
        }
}

// The saved state through each kind of stream a host may hand it in, a stream that answers each read
// with a few bytes among them.
TEST_P (DamagedStateInHost, SavedStateThroughEveryStream)
{
    for (const auto* stream : { "plain", "sizeable", "pieces" })
    {
        SCOPED_TRACE (stream);
        ASSERT_TRUE (instance->hand (defaults, Route::juceHost));
        const auto answer = host.send ("setstate " + instance->id + " " + stream + " " + base64Of (saved));
        ASSERT_TRUE ((bool) answer["ok"]) << text (answer);
        EXPECT_EQ ((int) answer["heldReferences"], 0);
        EXPECT_EQ (instance->save(), saved);
    }
}

// Streams that answer the wrapper's reads with counts they cannot have given (more than asked for,
// below zero, or none at all), with nothing forever after a first piece, or with a failure after a
// first piece, with and without ISizeableStream (the wrapper reads the two kinds in different ways).
// The host answers each, and the instance keeps the state it had; a count that cannot be true is
// refused as a whole.
TEST_P (DamagedStateInHost, MisbehavingStreams)
{
    // Steinberg's kResultFalse, the host's word that the state was not taken.
    constexpr int stateNotTaken = 1;
    struct Case { const char* answer; bool refusedAsAWhole; };
    const Case cases[] { { "more", true }, { "negative", true }, { "zeros", false }, { "error", false }, { "unset", true } };

    for (const auto* stream : { "plain", "sizeable" })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (stream) + " stream answering " + c.answer);
            ASSERT_TRUE (instance->hand (defaults, Route::juceHost));
            const auto answer = host.send ("setstate " + instance->id + " " + stream + " answer=" + c.answer + " " + base64Of (saved));
            ASSERT_TRUE ((bool) answer["ok"]) << text (answer);
            EXPECT_EQ ((int) answer["heldReferences"], 0);

            if (c.refusedAsAWhole)
            {
                EXPECT_EQ ((int) answer["result"], stateNotTaken) << text (answer);
            }

            const auto after = instance->save();
            EXPECT_TRUE (sameState (after, before)) << "the instance took\n" << describe (after);
        }

    EXPECT_TRUE (host.isRunning());
}

INSTANTIATE_TEST_SUITE_P (Plugins, DamagedStateInHost, ::testing::ValuesIn (plugins),
                          [] (const auto& info) { return std::string (info.param.name); });

// Each plug-in's saved state handed to the other (a chunk pasted into the wrong plug-in, a preset of
// one recalled in the other), through both routes: both states carry a "UI" child, and each plug-in
// keeps the state it had. Both instances live in one host, as in a session.
TEST (StateOfTheOtherPlugin, IsRefused)
{
    HostProcess host;
    bmtest::TempFolder folder;
    std::vector<std::unique_ptr<Instance>> instances;
    std::vector<Bytes> states;

    for (const auto& plugin : plugins)
    {
        SCOPED_TRACE (plugin.name);
        instances.push_back (std::make_unique<Instance> (host, plugin.bundle));
        auto& instance = *instances.back();
        ASSERT_TRUE (instance.isLoaded());

        // Settings away from the defaults; no reference, whose load would make the saved state wait.
        const auto defaults = instance.save();
        auto customised = plugin.customised (juce::ValueTree::readFromData (defaults.data(), ownStateLength (defaults)), folder.get());
        if (auto reference = customised.getChildWithName ("REFERENCE"); reference.isValid())
            reference.setProperty ("path", "", nullptr);
        ASSERT_TRUE (instance.hand (bytesOf (customised), Route::juceHost));
        states.push_back (instance.save());
        ASSERT_NE (states.back(), defaults);
        ASSERT_TRUE (juce::ValueTree::readFromData (states.back().data(), ownStateLength (states.back())).getChildWithName ("UI").isValid());
    }

    for (std::size_t to = 0; to < instances.size(); ++to)
        for (const auto route : routes)
        {
            const auto from = 1 - to;
            SCOPED_TRACE (std::string (plugins[from].name) + "'s state to " + plugins[to].name + " through " + routeName (route));
            ASSERT_TRUE (instances[to]->hand (states[from], route));
            const auto after = instances[to]->save();
            EXPECT_TRUE (sameState (after, states[to])) << "it took\n" << describe (after);
        }

    EXPECT_TRUE (host.isRunning());
}

} // namespace
