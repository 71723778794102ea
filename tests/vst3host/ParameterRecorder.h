#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <mutex>
#include <vector>

namespace vst3host
{

/**
    What a host's automation recorder hears from a plug-in's parameters: every change of a value
    (a notification that repeats the value it had is none) and every gesture the plug-in begins,
    as a digital audio workstation would write them into the project. Whatever reaches the host
    through the plug-in's controller (an edit from its editor, a parameter it sets itself) comes
    here.

    Listens from construction to destruction; the parameters must outlive it. Notifications may
    come on any thread, the host's audio thread included (a short lock guards the record: this is
    the host, not the plug-in).
*/
class ParameterRecorder : private juce::AudioProcessorParameter::Listener
{
public:
    explicit ParameterRecorder (juce::AudioProcessor& plugin);
    ~ParameterRecorder() override;

    /** What was recorded since the previous call, and forgets it: {"changes": [{"name", "value"}],
        "gestures": [name...]}. */
    juce::var take();

private:
    void parameterValueChanged (int index, float value) override;
    void parameterGestureChanged (int index, bool starting) override;

    const juce::Array<juce::AudioProcessorParameter*> parameters;
    std::mutex lock;
    std::vector<float> lastValues;
    juce::Array<juce::var> changes, gestures;
};

} // namespace vst3host
