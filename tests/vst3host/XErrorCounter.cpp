#include "XErrorCounter.h"

#include <X11/Xlib.h>

#include <array>
#include <atomic>

namespace vst3host
{

namespace
{
    std::array<std::atomic<int>, 256> errorsByCode {};

    int countError (Display*, XErrorEvent* event)
    {
        errorsByCode[event->error_code].fetch_add (1, std::memory_order_relaxed);
        return 0;
    }
}

void installXErrorCounter()
{
    XInitThreads();
    XSetErrorHandler (countError);
}

juce::var xErrorCounts()
{
    auto byCode = juce::DynamicObject::Ptr (new juce::DynamicObject());
    int total = 0;

    for (size_t code = 0; code < errorsByCode.size(); ++code)
    {
        if (const auto n = errorsByCode[code].load (std::memory_order_relaxed); n > 0)
        {
            byCode->setProperty (juce::String ((int) code), n);
            total += n;
        }
    }

    auto result = juce::DynamicObject::Ptr (new juce::DynamicObject());
    result->setProperty ("total", total);
    result->setProperty ("byCode", juce::var (byCode.get()));
    return juce::var (result.get());
}

} // namespace vst3host
