// The single-instance message reader on arbitrary bytes: the 8-byte header, then the payload the
// header announces (the receiver reads no more than that).

#include "FuzzTarget.h"

#include "HandOffMessage.h"

#include <array>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace sorapp::handoff;

    if (size < headerBytes)
        return 0;

    std::array<std::byte, headerBytes> header {};
    std::memcpy (header.data(), data, headerBytes);

    const auto announced = readHeader (header);

    if (! announced.has_value())
        return 0;

    const auto available = size - headerBytes;
    const auto payloadSize = std::min<std::size_t> (*announced, available);

    if (const auto files = decodePayload (reinterpret_cast<const std::byte*> (data + headerBytes), payloadSize))
    {
        // What was accepted, sent on as a launch would send it, must be accepted again (JUCE's
        // file names may normalise the text, so only the count is compared).
        const auto again = encode (*files);
        std::array<std::byte, headerBytes> againHeader {};
        std::memcpy (againHeader.data(), again.data(), headerBytes);

        if (readHeader (againHeader) != std::optional<std::uint32_t> ((std::uint32_t) (again.size() - headerBytes)))
            __builtin_trap();

        const auto decodedAgain = decodePayload (again.data() + headerBytes, again.size() - headerBytes);

        if (! decodedAgain.has_value() || decodedAgain->size() != files->size())
            __builtin_trap();
    }

    return 0;
}
