// A file a user adds, the way the application treats it: the header read of the metadata job, the
// whole decode of the analysis job, the analysis and the report. The first byte chooses the file's
// extension (each accepted one), the rest is the file.

#include "FuzzTarget.h"

#include "AnalysisReport.h"
#include "analysis/Analyze.h"
#include "decode/AudioFileReaders.h"
#include "decode/DecodeFile.h"

#include <juce_core/juce_core.h>

#include <array>
#include <new>
#include <cmath>
#include <unistd.h>

namespace
{
const std::array<const char*, 12> extensions { "wav", "wave", "aif", "aiff", "aifc", "mp3",
                                               "flac", "m4a", "mp4", "aac", "ogg", "caf" };

// Analysing more than this adds nothing a shorter input does not reach, and keeps each run short.
constexpr int longestAnalysedSamples = 1 << 16;

/** Where each input becomes a file; removed when the process ends normally. */
struct ScratchFolder
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("brevant-fuzz-" + juce::String (::getpid()));

    ScratchFolder() { folder.createDirectory(); }
    ~ScratchFolder() { folder.deleteRecursively(); }
};

const juce::File& scratchFolder()
{
    static const ScratchFolder scratch;
    return scratch.folder;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;

    const auto file = scratchFolder().getChildFile (juce::String ("input.") + extensions[data[0] % extensions.size()]);

    if (! file.replaceWithData (data + 1, size - 1))
        return 0;

    try
    {
        auto formats = sorapp::makeFormatManager();

        if (auto reader = sorapp::createReaderFor (*formats, file))
        {
            // What the metadata job shows: the duration must be a number.
            const auto duration = reader->sampleRate > 0.0 ? (double) reader->lengthInSamples / reader->sampleRate : 0.0;

            if (! std::isfinite (duration))
                __builtin_trap();
        }
    }
    catch (const std::bad_alloc&)
    {
        // The header read may say so (FFmpeg does for a size its header claims); the metadata job
        // shows such a file as unreadable.
    }

    const auto decoded = sorapp::decodeFile (file);

    if (decoded.buffer == nullptr)
    {
        if (decoded.error.isEmpty())
            __builtin_trap();

        return 0;
    }

    const auto& buffer = *decoded.buffer;
    const auto numSamples = juce::jmin (buffer.getNumSamples(), longestAnalysedSamples);
    std::vector<const float*> channels;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        channels.push_back (buffer.getReadPointer (c));

    const auto result = sor::analyze (channels, (std::uint64_t) numSamples, decoded.sampleRate, 160);
    const auto report = sorapp::makeAnalysisReport (result, decoded.numChannels);
    const auto text = juce::JSON::toString (report, true);

    if (text.isEmpty())
        __builtin_trap();

    return 0;
}
