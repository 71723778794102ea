/*
 * Turns a plug-in's parameter callbacks, from any thread, into a list of value changes and a list
 * of gesture starts, both guarded by one mutex and handed over and cleared together by take().
 * Each index keeps the last value it reported, seeded at construction, so a repeat is dropped.
 */
#include "ParameterRecorder.h"

namespace vst3host
{

// Seeded before any listener is added, so lastValues is full-sized before a callback can index it.
ParameterRecorder::ParameterRecorder (juce::AudioProcessor& plugin) : parameters (plugin.getParameters())
{
    for (auto* p : parameters)
        lastValues.push_back (p->getValue());

    for (auto* p : parameters)
        p->addListener (this);
}

ParameterRecorder::~ParameterRecorder()
{
    for (auto* p : parameters)
        p->removeListener (this);
}

juce::var ParameterRecorder::take()
{
    auto o = juce::DynamicObject::Ptr (new juce::DynamicObject());
    const std::lock_guard<std::mutex> guard (lock);
    o->setProperty ("changes", std::exchange (changes, {}));
    o->setProperty ("gestures", std::exchange (gestures, {}));
    return juce::var (o.get());
}

void ParameterRecorder::parameterValueChanged (int index, float value)
{
    if (! juce::isPositiveAndBelow (index, parameters.size()))
        return;

    const std::lock_guard<std::mutex> guard (lock);

    // E.g. 0.5 and then 0.5 again records a single change.
    if (lastValues[(size_t) index] == value)
        return;

    lastValues[(size_t) index] = value;
    auto change = juce::DynamicObject::Ptr (new juce::DynamicObject());
    change->setProperty ("name", parameters[index]->getName (100));
    change->setProperty ("value", value);
    changes.add (juce::var (change.get()));
}

void ParameterRecorder::parameterGestureChanged (int index, bool starting)
{
    if (! starting || ! juce::isPositiveAndBelow (index, parameters.size()))
        return;

    const std::lock_guard<std::mutex> guard (lock);
    gestures.add (parameters[index]->getName (100));
}

} // namespace vst3host
