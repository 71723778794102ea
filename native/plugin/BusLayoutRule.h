#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace bplug
{

/**
    The bus layouts both plug-ins accept: the main output is mono or stereo, and the main input
    carries the same channel set as the main output. Anything else (mono in and stereo out,
    surround sets, a disabled bus) is refused, so JUCE and the host keep a supported layout.

    For `juce::AudioProcessor::isBusesLayoutSupported`. Any thread; allocates nothing.
*/
bool isSupportedBusLayout (const juce::AudioProcessor::BusesLayout& layouts);

} // namespace bplug
