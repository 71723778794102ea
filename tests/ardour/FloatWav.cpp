/*
 * Parses a RIFF/WAVE file of 32-bit float samples into one vector per channel. readFloatWav walks
 * the chunks after the 12-byte RIFF header, takes the format details from "fmt " and the sample
 * bytes from "data", then splits the interleaved samples by channel.
 */
#include "FloatWav.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace bardour
{

namespace
{
    std::uint32_t le32 (const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((std::uint32_t) p[3] << 24); }
    std::uint16_t le16 (const unsigned char* p) { return (std::uint16_t) (p[0] | (p[1] << 8)); }

    constexpr std::uint16_t formatFloat = 3;
    constexpr std::uint16_t formatExtensible = 0xFFFE;
}

std::optional<FloatWav> readFloatWav (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    const std::vector<unsigned char> bytes { std::istreambuf_iterator<char> (in), {} };
    if (bytes.size() < 12 || std::memcmp (bytes.data(), "RIFF", 4) != 0 || std::memcmp (bytes.data() + 8, "WAVE", 4) != 0)
        return std::nullopt;

    int numChannels = 0;
    bool isFloat32 = false;
    FloatWav wav;
    const unsigned char* data = nullptr;
    std::size_t dataSize = 0;

    for (std::size_t pos = 12; pos + 8 <= bytes.size();)
    {
        const auto* chunk = bytes.data() + pos;
        const std::size_t size = le32 (chunk + 4);
        // A chunk whose declared size runs past the end of the file is cut to the bytes present,
        // so a truncated data chunk still yields its whole frames.
        const std::size_t available = std::min (size, bytes.size() - pos - 8);

        if (std::memcmp (chunk, "fmt ", 4) == 0 && available >= 16)
        {
            const auto tag = le16 (chunk + 8);
            // For the extensible tag, the sub-format's first two bytes sit at offset 24 of the
            // chunk data, which is chunk + 32 counting the 8-byte chunk header.
            const bool floatTag = tag == formatFloat || (tag == formatExtensible && available >= 26 && le16 (chunk + 32) == formatFloat);
            numChannels = le16 (chunk + 10);
            wav.sampleRate = le32 (chunk + 12);
            isFloat32 = floatTag && le16 (chunk + 22) == 32;
        }
        else if (std::memcmp (chunk, "data", 4) == 0)
        {
            data = chunk + 8;
            dataSize = available;
        }

        // Chunks are padded to even length: a 5-byte chunk moves pos on by 14.
        pos += 8 + size + (size & 1);
    }

    if (! isFloat32 || numChannels < 1 || data == nullptr)
        return std::nullopt;

    // A partial frame at the end is dropped: 4004 bytes in 2 channels gives 500 frames.
    const std::size_t frames = dataSize / (4 * (std::size_t) numChannels);
    wav.channels.assign ((std::size_t) numChannels, std::vector<float> (frames));
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < (std::size_t) numChannels; ++c)
            std::memcpy (&wav.channels[c][i], data + 4 * (i * (std::size_t) numChannels + c), 4);

    return wav;
}

} // namespace bardour
