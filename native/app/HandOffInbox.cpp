#include "HandOffInbox.h"

namespace sorapp
{

void HandOffInbox::receive (const juce::Array<juce::File>& files)
{
    if (sink)
        sink (files);
    else
        held.push_back (files);
}

void HandOffInbox::open (Sink newSink)
{
    sink = std::move (newSink);
    auto waiting = std::exchange (held, {});

    for (const auto& files : waiting)
        sink (files);
}

void HandOffInbox::close()
{
    sink = {};
}

} // namespace sorapp
