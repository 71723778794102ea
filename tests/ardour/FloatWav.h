#pragma once

#include <optional>
#include <string>
#include <vector>

namespace bardour
{

/** Channels of a WAV file, each as read. */
struct FloatWav
{
    double sampleRate = 0.0;
    std::vector<std::vector<float>> channels;

    std::size_t numFrames() const noexcept { return channels.empty() ? 0 : channels.front().size(); }
};

/** Reads a RIFF/WAVE file of 32-bit IEEE float samples (format 3, or 0xFFFE with that sub-format), the
    kind Ardour records and exports with "-b float". Nothing for any other file: missing, truncated,
    another sample format. */
std::optional<FloatWav> readFloatWav (const std::string& path);

} // namespace bardour
