#include "SilentEndCheckReader.h"

namespace sorapp
{

SilentEndCheckReader::SilentEndCheckReader (std::unique_ptr<juce::AudioFormatReader> readerToCheck,
                                            std::function<bool()> confirmDecodesToEnd)
    : juce::AudioFormatReader (nullptr, readerToCheck->getFormatName()),
      inner (std::move (readerToCheck)),
      confirm (std::move (confirmDecodesToEnd))
{
    sampleRate = inner->sampleRate;
    bitsPerSample = inner->bitsPerSample;
    lengthInSamples = inner->lengthInSamples;
    numChannels = inner->numChannels;
    usesFloatingPointData = inner->usesFloatingPointData;
    metadataValues = inner->metadataValues;
}

bool SilentEndCheckReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                        juce::int64 startSampleInFile, int numSamples)
{
    if (! inner->readSamples (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples))
        return false;

    const auto lastSample = lengthInSamples - 1;

    if (lastSample < startSampleInFile || lastSample >= startSampleInFile + numSamples)
        return true;

    const auto index = (size_t) startOffsetInDestBuffer + (size_t) (lastSample - startSampleInFile);
    bool silentEnd = true;
    bool anyChannel = false;

    // Filled silence is all-zero bits, whether the reader writes integers or floats.
    for (int c = 0; c < juce::jmin (numDestChannels, (int) numChannels); ++c)
    {
        if (destChannels[c] != nullptr)
        {
            anyChannel = true;
            silentEnd = silentEnd && destChannels[c][index] == 0;
        }
    }

    if (! anyChannel || ! silentEnd)
        return true;

    if (confirmation == Confirmation::notAsked)
        confirmation = confirm() ? Confirmation::confirmed : Confirmation::refused;

    return confirmation == Confirmation::confirmed;
}

} // namespace sorapp
