// libFuzzer entry for the state check: whatever the check accepts, JUCE's own reader must read without
// crashing, taking exactly the bytes the check framed as the root tree. Run under libFuzzer with its
// memory and time limits, these also catch a blob that makes the reader allocate or work without bound.

#include "plugin/StateBlobCheck.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto verdict = bplug::checkStateBlob (data, size);

    if (! verdict.isSafe())
        return 0;

    juce::MemoryInputStream in (data, size, false);
    const auto tree = juce::ValueTree::readFromStream (in);

    // An invalid tree is written as three zero bytes, of which the reader takes the first.
    const auto expectedPosition = tree.isValid() ? juce::int64 (verdict.offset) : juce::int64 (1);

    if (in.getPosition() != expectedPosition)
    {
        std::fprintf (stderr, "JUCE read %lld bytes of an accepted blob whose root tree takes %lld\n",
                      (long long) in.getPosition(), (long long) expectedPosition);
        std::abort();
    }

    return 0;
}
