#include "ShortReadCheckReader.h"

namespace sorapp
{

ShortReadCheckReader::ShortReadCheckReader (std::unique_ptr<juce::AudioFormatReader> readerToCheck,
                                            RegularFileInputStream& itsStream)
    : juce::AudioFormatReader (nullptr, readerToCheck->getFormatName()),
      inner (std::move (readerToCheck)),
      stream (itsStream)
{
    sampleRate = inner->sampleRate;
    bitsPerSample = inner->bitsPerSample;
    lengthInSamples = inner->lengthInSamples;
    numChannels = inner->numChannels;
    usesFloatingPointData = inner->usesFloatingPointData;
    metadataValues = inner->metadataValues;
}

bool ShortReadCheckReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                        juce::int64 startSampleInFile, int numSamples)
{
    stream.clearShortReadFlag();

    if (! inner->readSamples (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples))
        return false;

    // Reads that lie wholly beyond the stated length touch no bytes and cannot fall short.
    return ! stream.hasReadFallenShort();
}

} // namespace sorapp
