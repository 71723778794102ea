#pragma once

#include "RegularFileInputStream.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace sorapp::CountedLengths
{

/** A file as it was when counted, and the way it was read (one count per stream kind). */
struct Key
{
    RegularFileInputStream::Identity file;
    int kind = 0;

    auto operator<=> (const Key&) const = default;
};

/** The lengths, in samples, of streams that had to be decoded whole to be counted, remembered so
    that the header read, the analysis and playback of one file count it only once. Process-wide;
    keeps the most recent few hundred. Any thread (a mutex guards it); allocates. */
std::optional<juce::int64> find (const Key& key);
void remember (const Key& key, juce::int64 numSamples);

} // namespace sorapp::CountedLengths
