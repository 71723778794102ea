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
    const std::lock_guard<std::mutex> hold (uiLock);
    writeState (uiState, destData);
}

void BrevantCaldenProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto saved = readStateSettings (data, sizeInBytes);

    if (! saved.has_value())
        return;

    {
        const std::lock_guard<std::mutex> hold (uiLock);
        if (saved->isValid())
            uiState.copyPropertiesFrom (*saved, nullptr);

        uiSettings::ensureDefaults (uiState);
        applySettingsHeld();
    }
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

    const std::lock_guard<std::mutex> hold (uiLock);
    uiState.setProperty (key, value, nullptr);
    applySettingsHeld();
}

void BrevantCaldenProcessor::applyUiSettings()
{
    const std::lock_guard<std::mutex> hold (uiLock);
    applySettingsHeld();
}

void BrevantCaldenProcessor::applySettingsHeld()
{
    // Under the lock, so that two threads' changes reach the engine in the order they were made.
    engine.setSpectrumMode (uiSettings::spectrumMode (uiState));
    autoReset.store (uiSettings::autoReset (uiState));
}

juce::ValueTree BrevantCaldenProcessor::getUiState() const
{
    const std::lock_guard<std::mutex> hold (uiLock);
    return uiState.createCopy();
}

} // namespace bcp

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new bcp::BrevantCaldenProcessor();
}
