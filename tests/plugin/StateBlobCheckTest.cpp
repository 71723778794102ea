// The state check on its own, without JUCE: every case of the hostile table gets its verdict, and
// random or mutated bytes never make it read outside the blob (the sanitizer build runs this too).

#include "HostileStateBlobs.h"

#include "plugin/StateBlobCheck.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace
{
    using namespace bplugtest;
    using bplug::StateBlobProblem;

    // Checks a copy in a heap block of exactly the blob's size, so that AddressSanitizer sees any read
    // past its end (a vector's spare capacity would hide it).
    bplug::StateBlobCheck checkExact (const Bytes& bytes)
    {
        const auto copy = std::make_unique<std::uint8_t[]> (bytes.size());

        if (! bytes.empty())
            std::memcpy (copy.get(), bytes.data(), bytes.size());

        return bplug::checkStateBlob (copy.get(), bytes.size());
    }

    const char* problemName (StateBlobProblem problem)
    {
        switch (problem)
        {
            case StateBlobProblem::none:        return "none";
            case StateBlobProblem::empty:       return "empty";
            case StateBlobProblem::tooLarge:    return "tooLarge";
            case StateBlobProblem::truncated:   return "truncated";
            case StateBlobProblem::malformed:   return "malformed";
            case StateBlobProblem::tooDeep:     return "tooDeep";
            case StateBlobProblem::tooMany:     return "tooMany";
            case StateBlobProblem::nameTooLong: return "nameTooLong";
        }

        return "?";
    }

    // An accepted blob must be accepted again when cut to its root tree, and the root tree must be all
    // the check looked at: the same verdict whatever follows it.
    void expectRootStandsAlone (const Bytes& blob, const bplug::StateBlobCheck& verdict)
    {
        ASSERT_LE (verdict.offset, blob.size());
        const Bytes root (blob.begin(), blob.begin() + std::ptrdiff_t (verdict.offset));
        const auto again = checkExact (root);
        EXPECT_TRUE (again.isSafe());
        EXPECT_EQ (again.offset, verdict.offset);
    }
}

TEST (StateBlobCheck, GivesEachHostileBlobItsVerdict)
{
    for (const auto& c : stateBlobCases())
    {
        SCOPED_TRACE (c.label);
        const auto verdict = checkExact (c.bytes);
        EXPECT_STREQ (problemName (verdict.problem), problemName (c.expected));

        if (c.expected == StateBlobProblem::none)
        {
            EXPECT_EQ (verdict.offset, c.rootLength);
            expectRootStandsAlone (c.bytes, verdict);
        }
        else
        {
            EXPECT_LE (verdict.offset, c.bytes.size());
        }
    }
}

TEST (StateBlobCheck, RefusesANullPointer)
{
    EXPECT_EQ (bplug::checkStateBlob (nullptr, 16).problem, StateBlobProblem::empty);
}

TEST (StateBlobCheck, StaysInsideRandomAndMutatedBlobs)
{
    auto blobs = randomBlobs (3000, 12);
    const auto mutated = mutatedBlobs (typicalState(), 3000, 34);
    blobs.insert (blobs.end(), mutated.begin(), mutated.end());
    int numAccepted = 0;

    for (std::size_t i = 0; i < blobs.size(); ++i)
    {
        SCOPED_TRACE ("blob " + std::to_string (i));
        const auto verdict = checkExact (blobs[i]);
        ASSERT_LE (verdict.offset, blobs[i].size());

        if (verdict.isSafe())
        {
            ++numAccepted;
            expectRootStandsAlone (blobs[i], verdict);
        }
    }

    // Mutations that keep the framing (a changed letter, a changed number) are accepted, so the
    // accepting paths are exercised too, not only the refusals.
    EXPECT_GT (numAccepted, 300);
}
