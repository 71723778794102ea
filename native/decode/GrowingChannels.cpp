#include "GrowingChannels.h"

#include <cstdlib>
#include <new>

namespace sorapp
{

namespace
{
// The first allocation for a long file: 4 Mi samples per channel (16 MiB), about 90 s of audio.
// Blocks this large are mapped pages, which realloc moves without copying.
constexpr juce::int64 firstCapacity = juce::int64 (1) << 22;

/** Owns the channel memory behind a buffer that refers to it. */
struct OwnedChannels
{
    std::vector<float*> channels;
    juce::AudioBuffer<float> view;

    ~OwnedChannels()
    {
        for (auto* c : channels)
            std::free (c);
    }
};
} // namespace

GrowingChannels::GrowingChannels (int numChannels) : channels ((size_t) numChannels, nullptr)
{
    jassert (numChannels > 0);
}

GrowingChannels::~GrowingChannels()
{
    for (auto* c : channels)
        std::free (c);
}

void GrowingChannels::reserve (juce::int64 numSamples, juce::int64 limit)
{
    if (numSamples <= capacity)
        return;

    const auto grown = juce::jmax (numSamples, juce::jmin (limit, juce::jmax (firstCapacity, capacity * 2)));

    for (auto& c : channels)
    {
        auto* moved = static_cast<float*> (std::realloc (c, (size_t) grown * sizeof (float)));

        if (moved == nullptr)
            throw std::bad_alloc();

        c = moved;
    }

    capacity = grown;
}

juce::AudioBuffer<float> GrowingChannels::region (juce::int64 start, int numSamples)
{
    jassert (start >= 0 && start + numSamples <= capacity);
    return juce::AudioBuffer<float> (channels.data(), (int) channels.size(), (int) start, numSamples);
}

std::shared_ptr<juce::AudioBuffer<float>> GrowingChannels::finish (int numSamples)
{
    jassert (numSamples > 0 && numSamples <= capacity);
    auto owned = std::make_shared<OwnedChannels>();

    for (auto*& c : channels)
    {
        // Shrinking in place cannot fail in practice; if it does, the larger block serves.
        if (auto* shrunk = static_cast<float*> (std::realloc (c, (size_t) numSamples * sizeof (float))))
            c = shrunk;

        owned->channels.push_back (c);
        c = nullptr;
    }

    capacity = 0;
    owned->view = juce::AudioBuffer<float> (owned->channels.data(), (int) owned->channels.size(), numSamples);
    return std::shared_ptr<juce::AudioBuffer<float>> (owned, &owned->view);
}

} // namespace sorapp
