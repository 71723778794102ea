#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace sorapp
{

/**
    Where later launches' files wait for the window. The instance listens from the first moment of
    start-up, long before the window and its library exist; hand-offs that arrive before then are
    kept, in order, and passed on once the window opens, then every later one at once.

    Message thread only.
*/
class HandOffInbox
{
public:
    using Sink = std::function<void (const juce::Array<juce::File>&)>;

    /** One launch's files: passed on now when open, else kept. */
    void receive (const juce::Array<juce::File>& files);

    /** From now on files go to sink; the kept ones first, in the order they came. */
    void open (Sink sink);

    /** Drops the sink (the window is going); later files are kept and never passed on. */
    void close();

private:
    Sink sink;
    std::vector<juce::Array<juce::File>> held;
};

} // namespace sorapp
