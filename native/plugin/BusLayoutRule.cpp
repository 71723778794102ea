#include "BusLayoutRule.h"

namespace bplug
{

bool isSupportedBusLayout (const juce::AudioProcessor::BusesLayout& layouts)
{
    const auto output = layouts.getMainOutputChannelSet();

    return (output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo())
        && layouts.getMainInputChannelSet() == output;
}

} // namespace bplug
