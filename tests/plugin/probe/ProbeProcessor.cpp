#include "ProbeProcessor.h"

#include "ProbeEditor.h"
#include "ProbeReport.h"
#include "plugin/BusLayoutRule.h"
#include "plugin/StateBlobCheck.h"

namespace probe
{

namespace
{
    std::atomic<int> instancesMade { 0 };

    void reportInstance (const char* event, int instance)
    {
        auto line = juce::DynamicObject::Ptr (new juce::DynamicObject());
        line->setProperty ("event", event);
        line->setProperty ("instance", instance);
        report (line);
    }
}

ProbeProcessor::ProbeProcessor()
    : AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      instanceNumber (++instancesMade)
{
    state.setProperty ("note", "instance " + juce::String (instanceNumber), nullptr);
    reportInstance ("created", instanceNumber);
}

ProbeProcessor::~ProbeProcessor()
{
    reportInstance ("deleted", instanceNumber);
}

void ProbeProcessor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&)
{
    bool playing = false;

    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            playing = position->getIsPlaying();

    transportPlaying.store (playing, std::memory_order_relaxed);
}

juce::AudioProcessorEditor* ProbeProcessor::createEditor()
{
    return new ProbeEditor (*this);
}

void ProbeProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::MemoryOutputStream out (destData, false);
    state.writeToStream (out);
}

void ProbeProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // JUCE's reader believes every count and size in the host's bytes: they are checked first.
    if (sizeInBytes <= 0 || ! bplug::checkStateBlob (data, (size_t) sizeInBytes).isSafe())
        return;

    auto tree = juce::ValueTree::readFromData (data, (size_t) sizeInBytes);

    if (tree.hasType ("PROBE"))
        state = tree;
}

bool ProbeProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return bplug::isSupportedBusLayout (layouts);
}

} // namespace probe

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new probe::ProbeProcessor();
}
