#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

namespace sorapp
{

/** Float channels that grow as a decode delivers samples, so memory follows what was actually
    decoded rather than what a header claims. Growing does not copy the samples: large blocks are
    grown by remapping their pages (glibc's realloc), and take no more memory at their peak than
    their new size.

    One thread uses it. Throws std::bad_alloc when memory runs out.
*/
class GrowingChannels
{
public:
    /** numChannels from 1 up; nothing is allocated yet. */
    explicit GrowingChannels (int numChannels);
    ~GrowingChannels();

    /** Makes room for at least numSamples per channel: the size doubles, but never past limit
        (the most that will ever be asked for) and never below numSamples. */
    void reserve (juce::int64 numSamples, juce::int64 limit);

    /** A view of samples [start, start + numSamples), which must lie within what was reserved. */
    juce::AudioBuffer<float> region (juce::int64 start, int numSamples);

    /** Hands the first numSamples per channel over as a buffer (which owns them; the rest is
        released). Leaves this object empty. */
    std::shared_ptr<juce::AudioBuffer<float>> finish (int numSamples);

private:
    std::vector<float*> channels;
    juce::int64 capacity = 0;

    JUCE_DECLARE_NON_COPYABLE (GrowingChannels)
};

} // namespace sorapp
