// The state check against JUCE itself: what JUCE writes is accepted and reads back equal, and every blob
// the check accepts (the hostile table's, seeded random ones, seeded mutations of valid states) is read
// by JUCE's own reader in a separate process within 50 MiB of address space, taking exactly the bytes
// the check framed.

#include "HostileStateBlobs.h"

#include "plugin/StateBlobCheck.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

// posix_spawn takes the environment to hand to the child, and passing this one makes the child
// inherit the test's.
extern char** environ;

namespace
{
    using namespace bplugtest;
    using bplug::StateBlobProblem;

    // Writes the tree with JUCE's own writer, so these cases are exactly what JUCE emits.
    Bytes juceBytes (const juce::ValueTree& tree)
    {
        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        const auto* data = static_cast<const std::uint8_t*> (out.getData());
        return Bytes (data, data + out.getDataSize());
    }

    // Each pass appends one child under the current tree, so depth 3 gives three trees in a chain.
    // The child types count down from the depth: level1, then level3, then level2.
    juce::ValueTree nestedTree (int depth)
    {
        juce::ValueTree root ("level1");

        // ValueTree copies refer to the same tree, so moving tree down the chain still adds the
        // children under root.
        for (auto tree = root; depth > 1; --depth)
        {
            juce::ValueTree child ("level" + juce::String (depth));
            tree.appendChild (child, nullptr);
            tree = child;
        }

        return root;
    }

    // Depth 1 is an empty array, and each further level wraps the previous array together with an
    // int: depth 3 gives [[[], 1], 2].
    juce::var nestedArray (int depth)
    {
        juce::var value { juce::Array<juce::var> {} };

        for (int level = 1; level < depth; ++level)
            value = juce::Array<juce::var> { value, level };

        return value;
    }

    juce::ValueTree withProperty (const juce::Identifier& propertyName, const juce::var& value)
    {
        return juce::ValueTree ("a").setProperty (propertyName, value, nullptr);
    }

    // Each property name is exactly nameLength bytes, with nameLength - 6 'n's followed by the
    // index padded to six digits. nameLength 8 and index 12 give "nn000012", so the names never
    // collide.
    juce::ValueTree withNames (int numProperties, int nameLength)
    {
        juce::ValueTree tree ("a");

        for (int i = numProperties; i > 0; --i)
            tree.setProperty (juce::String::repeatedString ("n", nameLength - 6) + juce::String (i).paddedLeft ('0', 6), i, nullptr);

        return tree;
    }

    // Items are the ints 0 to numItems - 1.
    juce::var arrayOfItems (int numItems)
    {
        juce::Array<juce::var> items;

        for (int i = 0; i < numItems; ++i)
            items.add (i);

        return items;
    }

    juce::ValueTree meterState()
    {
        auto ui = juce::ValueTree ("UI")
                      .setProperty ("target", "streaming", nullptr)
                      .setProperty ("view", "spectrum", nullptr)
                      .setProperty ("hold", true, nullptr)
                      .setProperty ("average", true, nullptr)
                      .setProperty ("range", "full", nullptr)
                      .setProperty ("resolution", "oct3", nullptr)
                      .setProperty ("slope", 0.0, nullptr)
                      .setProperty ("autoReset", true, nullptr);
        auto state = juce::ValueTree ("BrevantCalden").setProperty ("version", 1, nullptr);
        state.appendChild (ui, nullptr);
        return state;
    }

    juce::ValueTree referenceState()
    {
        juce::ValueTree params ("PARAMS");

        for (auto [id, value] : { std::pair { "source", 1.0 }, { "levelMatch", 1.0 }, { "trim", -3.5 }, { "mode", 2.0 }, { "smoothing", 0.5 } })
            params.appendChild (juce::ValueTree ("PARAM").setProperty ("id", id, nullptr).setProperty ("value", value, nullptr), nullptr);

        auto state = juce::ValueTree ("BrevantTandrel").setProperty ("version", 1, nullptr);
        state.appendChild (params, nullptr);
        state.appendChild (juce::ValueTree ("UI").setProperty ("view", "spectrum", nullptr).setProperty ("compare", false, nullptr), nullptr);
        state.appendChild (juce::ValueTree ("REFERENCE")
                               .setProperty ("path", juce::String::fromUTF8 ("/home/m\xc3\xa4ria/Music/R\xc3\xa9" "f\xc3\xa9rence \xe2\x80\x93 mix.wav"), nullptr),
                           nullptr);
        return state;
    }

    // Covers each var form JUCE writes, along with empty text, an empty binary block, and an array
    // that mixes an int, a string, nested arrays and a void.
    juce::ValueTree everyValueType()
    {
        juce::MemoryBlock block;
        block.append ("\0\1\2\xff", 4);

        return juce::ValueTree ("UI")
            .setProperty ("int", 7, nullptr)
            .setProperty ("negative", -123456789, nullptr)
            .setProperty ("int64", (juce::int64) 1 << 40, nullptr)
            .setProperty ("double", -4.5, nullptr)
            .setProperty ("true", true, nullptr)
            .setProperty ("false", false, nullptr)
            .setProperty ("text", "streaming", nullptr)
            .setProperty ("emptyText", "", nullptr)
            .setProperty ("accents", juce::String::fromUTF8 ("B\xc3\xa4sse \xe2\x80\x93 H\xc3\xb6hen \xf0\x9f\x8e\xa7"), nullptr)
            .setProperty ("binary", block, nullptr)
            .setProperty ("emptyBinary", juce::MemoryBlock(), nullptr)
            .setProperty ("array", juce::Array<juce::var> { 1, "x", juce::Array<juce::var> { 2.5, juce::Array<juce::var> {} }, juce::var() }, nullptr)
            .setProperty ("emptyArray", juce::Array<juce::var> {}, nullptr)
            .setProperty ("undefined", juce::var::undefined(), nullptr)
            .setProperty ("void", juce::var(), nullptr);
    }

    // A tree built with JUCE, together with the verdict the check must give on the bytes JUCE
    // writes for it.
    struct JuceWrittenCase
    {
        const char* label;
        juce::ValueTree tree;
        StateBlobProblem expected;
    };

    std::vector<JuceWrittenCase> juceWrittenCases()
    {
        using P = StateBlobProblem;
        // A zeroed block of exactly the byte limit; the type, property name and var framing around
        // it push the written tree past the limit.
        juce::MemoryBlock overLimit (bplug::maxStateBlobBytes, true);

        // Each limit is tested from both sides: the case at the limit must be accepted, and the
        // case one past it must be refused with its own problem.
        return {
            { "every value type", everyValueType(), P::none },
            { "empty tree", juce::ValueTree ("a"), P::none },
            { "invalid tree", juce::ValueTree(), P::none },
            { "trees nested 8 deep", nestedTree (8), P::none },
            { "arrays nested 8 deep", withProperty ("v", nestedArray (8)), P::none },
            { "the meter's state", meterState(), P::none },
            { "the reference plug-in's state", referenceState(), P::none },
            { "most names, longest", withNames (bplug::maxStateNames - 1, bplug::maxStateNameBytes), P::none },
            { "most array items", withProperty ("v", arrayOfItems (bplug::maxStateArrayItems)), P::none },
            { "trees nested 9 deep", nestedTree (9), P::tooDeep },
            { "arrays nested 9 deep", withProperty ("v", nestedArray (9)), P::tooDeep },
            { "one name too many", withNames (bplug::maxStateNames, 8), P::tooMany },
            { "name a byte too long", withProperty (juce::String::repeatedString ("n", bplug::maxStateNameBytes + 1), 1), P::nameTooLong },
            { "one array item too many", withProperty ("v", arrayOfItems (bplug::maxStateArrayItems + 1)), P::tooMany },
            { "over 1 MiB", withProperty ("b", overLimit), P::tooLarge },
        };
    }

    // A 4-byte little-endian length goes before each blob so that the replay program can split the
    // file: a 300-byte blob is preceded by 2C 01 00 00.
    void appendFramed (Bytes& file, const Bytes& blob)
    {
        for (int i = 0; i < 4; ++i)
            file.push_back (std::uint8_t (blob.size() >> (8 * i)));

        file += blob;
    }

    // What replay read back from the child; results holds one entry per blob whose line was
    // printed, in input order, and peakBytes stays -1 when no peak line appears.
    struct Replay
    {
        int exitStatus = -1;   // the exit code, or 128 + the signal that ended it
        std::vector<std::pair<bool, long long>> results;   // accepted, CPU microseconds
        long long peakBytes = -1;
        std::string stderrText;
    };

    // Runs the replay program over the blobs under the given limits.
    Replay replay (const std::vector<Bytes>& blobs, int extraMiB, int cpuSeconds)
    {
        // The folder name carries the process id, so that test processes running at the same time
        // use separate files.
        const auto folder = std::filesystem::temp_directory_path() / ("brevant-state-blobs-" + std::to_string (getpid()));
        std::filesystem::create_directories (folder);
        const auto input = folder / "blobs.bin", output = folder / "out.txt", errors = folder / "err.txt";

        Bytes file;

        for (const auto& blob : blobs)
            appendFramed (file, blob);

        std::ofstream (input, std::ios::binary).write (reinterpret_cast<const char*> (file.data()), std::streamsize (file.size()));

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // The child's stdout and stderr go to files, which are read only after it has exited.
        posix_spawn_file_actions_addopen (&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen (&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

        // The replay program's path comes from the STATE_BLOB_FUZZ_REPLAY macro. Its arguments are
        // the blob file, the extra MiB of address space and the CPU seconds.
        const std::string program = STATE_BLOB_FUZZ_REPLAY, space = std::to_string (extraMiB), cpu = std::to_string (cpuSeconds);
        const char* argv[] = { program.c_str(), input.c_str(), space.c_str(), cpu.c_str(), nullptr };
        pid_t child = 0;
        Replay result;

        // If the spawn fails, exitStatus stays at -1 and the test's exit-status assertion fails.
        if (posix_spawn (&child, program.c_str(), &actions, nullptr, const_cast<char**> (argv), environ) == 0)
        {
            int status = 0;
            waitpid (child, &status, 0);
            // A child ended by SIGABRT (6) reads as 134 here.
            result.exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        }

        posix_spawn_file_actions_destroy (&actions);

        std::ifstream lines (output);
        std::string first;

        // Each output line is either "peak <bytes>" or "<accepted> <microseconds>" for the next
        // blob, so the lines are read token by token.
        while (lines >> first)
        {
            if (first == "peak")
            {
                lines >> result.peakBytes;
                continue;
            }

            int accepted = 0;
            long long micros = 0;
            lines >> accepted >> micros;
            result.results.emplace_back (accepted != 0, micros);
        }

        std::stringstream text;
        text << std::ifstream (errors).rdbuf();
        result.stderrText = text.str();
        // The files are removed only after stdout and stderr have both been read.
        std::filesystem::remove_all (folder);
        return result;
    }
}

TEST (StateBlobJuce, AcceptsWhatJuceWritesWithinTheLimitsAndJuceReadsItBackEqual)
{
    for (const auto& c : juceWrittenCases())
    {
        SCOPED_TRACE (c.label);
        const auto bytes = juceBytes (c.tree);
        const auto verdict = bplug::checkStateBlob (bytes.data(), bytes.size());
        EXPECT_EQ (verdict.problem, c.expected);

        if (c.expected == StateBlobProblem::none)
        {
            // The whole written blob must be the root tree, with nothing left over and nothing
            // missing.
            EXPECT_EQ (verdict.offset, bytes.size());
            // Checks that an accepted blob also survives the round trip through JUCE's reader
            // unchanged.
            EXPECT_TRUE (juce::ValueTree::readFromData (bytes.data(), bytes.size()).isEquivalentTo (c.tree));
        }
    }
}

// Every blob goes to the replay program, which checks it and hands what is accepted to JUCE's reader;
// a blob wrongly accepted ends that program (stack overflow, allocation failure under the limit, a
// misframed read) instead of this one. The CPU ceiling only catches a hang: the figures are printed.
TEST (StateBlobJuce, JuceReadsEveryAcceptedBlobWithinBounds)
{
    struct Labelled { std::string label; Bytes bytes; };
    std::vector<Labelled> blobs;

    // The case table is a temporary, so its bytes can be moved out.
    for (auto& c : stateBlobCases())
        blobs.push_back ({ c.label, std::move (c.bytes) });

    for (const auto& c : juceWrittenCases())
        blobs.push_back ({ std::string ("written by JUCE: ") + c.label, juceBytes (c.tree) });

    auto addAll = [&blobs] (const std::string& label, const std::vector<Bytes>& more)
    {
        for (std::size_t i = 0; i < more.size(); ++i)
            blobs.push_back ({ label + " " + std::to_string (i), more[i] });
    };

    // The second argument differs for each set, so no two sets repeat the same blobs.
    addAll ("random", randomBlobs (2000, 56));
    addAll ("mutated hand-made state", mutatedBlobs (typicalState(), 2000, 78));
    addAll ("mutated state of the reference plug-in", mutatedBlobs (juceBytes (referenceState()), 2000, 90));
    addAll ("mutated value types", mutatedBlobs (juceBytes (everyValueType()), 2000, 91));

    std::vector<Bytes> bytes;

    for (const auto& b : blobs)
        bytes.push_back (b.bytes);

    // The address-space ceiling is applied in the child, so an unbounded allocation fails there
    // and not in this test.
    constexpr int extraMiB = 50, cpuCeilingSeconds = 120;
    constexpr long long perBlobCeilingMicros = 2'000'000;
    const auto result = replay (bytes, extraMiB, cpuCeilingSeconds);

    // Results arrive in blob order, so results.size() indexes the first blob without a result
    // line, and that blob is reported as the one being read when the child ended.
    ASSERT_EQ (result.exitStatus, 0) << "ended while reading: "
                                     << (result.results.size() < blobs.size() ? blobs[result.results.size()].label : "(after the last)")
                                     << "\n" << result.stderrText;
    ASSERT_EQ (result.results.size(), blobs.size());

    std::size_t numAccepted = 0, slowest = 0;

    for (std::size_t i = 0; i < blobs.size(); ++i)
    {
        numAccepted += result.results[i].first ? 1 : 0;
        EXPECT_LE (result.results[i].second, perBlobCeilingMicros) << blobs[i].label;

        // slowest starts at blob 0 and moves only on a strictly larger CPU time, so a tie keeps
        // the earlier blob.
        if (result.results[i].second > result.results[slowest].second)
            slowest = i;
    }

    // Requires that many accepted blobs actually reach JUCE's reader, so that the bounds above are
    // tested on real reads.
    EXPECT_GT (numAccepted, 1000u);
    // The peak is printed in MiB as figures to follow, with no threshold of its own.
    std::printf ("%zu blobs, %zu accepted and read by JUCE; slowest: %s, %lld us CPU; peak address-space growth %.1f MiB\n",
                 blobs.size(), numAccepted, blobs[slowest].label.c_str(), result.results[slowest].second,
                 double (result.peakBytes) / (1 << 20));
}
