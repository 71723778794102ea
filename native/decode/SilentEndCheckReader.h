#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

namespace sorapp
{

/** Passes reads through to another reader that fills what it cannot decode with silence and
    still reports success (JUCE's FLAC reader at a truncated file), and confirms the file when a
    read returns silence at the very last sample.

    A decoder that stops early leaves the end of the file silent, so a silent last sample is the
    only case in which the result may be invented; then confirmDecodesToEnd runs once (it decodes
    the file independently) and the read fails unless it confirms. Files that end with sound cost
    nothing extra.

    One thread uses a reader at a time.
*/
class SilentEndCheckReader final : public juce::AudioFormatReader
{
public:
    /** Takes over the reader; copies its rate, channels, length and metadata. confirmDecodesToEnd
        returns true when the whole file decodes to its stated length. */
    SilentEndCheckReader (std::unique_ptr<juce::AudioFormatReader> readerToCheck,
                          std::function<bool()> confirmDecodesToEnd);

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

private:
    std::unique_ptr<juce::AudioFormatReader> inner;
    std::function<bool()> confirm;
    enum class Confirmation { notAsked, confirmed, refused };
    Confirmation confirmation = Confirmation::notAsked;

    JUCE_DECLARE_NON_COPYABLE (SilentEndCheckReader)
};

} // namespace sorapp
