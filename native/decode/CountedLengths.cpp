#include "CountedLengths.h"

#include <deque>
#include <map>
#include <mutex>

namespace sorapp::CountedLengths
{

namespace
{
// Far more files than a library shows at once; each entry is a few dozen bytes.
constexpr size_t maxEntries = 512;

struct Store
{
    std::mutex lock;
    std::map<Key, juce::int64> lengths;
    std::deque<Key> order; // oldest first
};

Store& store()
{
    static Store s;
    return s;
}
} // namespace

std::optional<juce::int64> find (const Key& key)
{
    auto& s = store();
    const std::scoped_lock guard (s.lock);
    const auto found = s.lengths.find (key);
    return found != s.lengths.end() ? std::optional<juce::int64> (found->second) : std::nullopt;
}

void remember (const Key& key, juce::int64 numSamples)
{
    auto& s = store();
    const std::scoped_lock guard (s.lock);

    if (! s.lengths.insert_or_assign (key, numSamples).second)
        return;

    s.order.push_back (key);

    while (s.order.size() > maxEntries)
    {
        s.lengths.erase (s.order.front());
        s.order.pop_front();
    }
}

} // namespace sorapp::CountedLengths
