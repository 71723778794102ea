#include "BrevantCaldenProcessor.h"

#include "BrevantCaldenEditor.h"
#include "CaldenSettings.h"
#include "plugin/BusLayoutRule.h"

namespace bcp
{

BrevantCaldenProcessor::BrevantCaldenProcessor()
    : AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      uiState (uiSettings::treeType)
{
    uiSettings::ensureDefaults (uiState);
    applyUiSettings();
}

BrevantCaldenProcessor::~BrevantCaldenProcessor() = default;

void BrevantCaldenProcessor::prepareToPlay (double rate, int samplesPerBlock)
{
    sampleRate = rate;
    engine.prepare (rate, samplesPerBlock, getTotalNumInputChannels());
    applyUiSettings();
    transport.forget();
}

TransportReading BrevantCaldenProcessor::readTransport() const noexcept
{
    TransportReading reading;
    auto* head = getPlayHead();

    if (head == nullptr)
        return reading;

    const auto position = head->getPosition();

    if (! position.hasValue())
        return reading;

    reading.hasPosition = true;
    reading.playing = position->getIsPlaying();

    if (const auto seconds = position->getTimeInSeconds())
        reading.timeSeconds = *seconds;
    else if (const auto samples = position->getTimeInSamples())
        reading.timeSeconds = (double) *samples / sampleRate;

    return reading;
}

void BrevantCaldenProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto outcome = transport.update (readTransport(), autoReset.load());

    if (outcome.resetDue)
        engine.requestReset();

    active.store (outcome.active);
    engine.process (buffer.getArrayOfReadPointers(), getTotalNumInputChannels(), buffer.getNumSamples(), outcome.active);
}

juce::AudioProcessorEditor* BrevantCaldenProcessor::createEditor()
{
    return new BrevantCaldenEditor (*this);
}

void BrevantCaldenProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    writeState (uiState, destData);
}

void BrevantCaldenProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto saved = readStateSettings (data, sizeInBytes);

    if (! saved.has_value())
        return;

    if (saved->isValid())
        uiState.copyPropertiesFrom (*saved, nullptr);

    uiSettings::ensureDefaults (uiState);
    applyUiSettings();
    stateRestores.fetch_add (1);
}

bool BrevantCaldenProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return bplug::isSupportedBusLayout (layouts);
}

void BrevantCaldenProcessor::setUiProperty (const juce::String& key, const juce::var& value)
{
    if (! uiSettings::isAcceptedKey (key))
        return;

    uiState.setProperty (key, value, nullptr);
    applyUiSettings();
}

void BrevantCaldenProcessor::applyUiSettings()
{
    engine.setSpectrumMode (uiSettings::spectrumMode (uiState));
    autoReset.store (uiSettings::autoReset (uiState));
}

} // namespace bcp

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new bcp::BrevantCaldenProcessor();
}
