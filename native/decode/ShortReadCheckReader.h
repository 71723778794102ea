#pragma once

#include "RegularFileInputStream.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace sorapp
{

/** Passes reads through to a reader of uncompressed audio and fails every read during which its
    file fell short: JUCE's WAV and AIFF readers fill what a file no longer holds (it was cut while
    being read) with silence and still report success.

    One thread uses a reader at a time.
*/
class ShortReadCheckReader final : public juce::AudioFormatReader
{
public:
    /** Takes over the reader, whose input must be the given stream; copies its rate, channels,
        length and metadata. */
    ShortReadCheckReader (std::unique_ptr<juce::AudioFormatReader> readerToCheck, RegularFileInputStream& itsStream);

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

private:
    std::unique_ptr<juce::AudioFormatReader> inner;
    RegularFileInputStream& stream;

    JUCE_DECLARE_NON_COPYABLE (ShortReadCheckReader)
};

} // namespace sorapp
