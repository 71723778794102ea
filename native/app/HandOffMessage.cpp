#include "HandOffMessage.h"

#include "AudioFileRules.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace sorapp::handoff
{
namespace
{
    constexpr std::array<char, 4> magic { 'B', 'S', 'o', '1' };
}

std::vector<std::byte> encode (const juce::Array<juce::File>& files, int* droppedCount)
{
    std::vector<std::byte> message (headerBytes);
    int dropped = 0;

    for (const auto& file : files)
    {
        const auto path = file.getFullPathName();
        const auto* utf8 = path.toRawUTF8();
        const auto length = std::strlen (utf8);

        if (length == 0 || message.size() - headerBytes + length + 1 > maxPayloadBytes)
        {
            ++dropped;
            continue;
        }

        const auto* bytes = reinterpret_cast<const std::byte*> (utf8);
        message.insert (message.end(), bytes, bytes + length);
        message.push_back (std::byte { 0 });
    }

    const auto payloadSize = static_cast<std::uint32_t> (message.size() - headerBytes);
    std::memcpy (message.data(), magic.data(), magic.size());

    for (int i = 0; i < 4; ++i)
        message[4 + (size_t) i] = static_cast<std::byte> ((payloadSize >> (8 * i)) & 0xffu);

    if (droppedCount != nullptr)
        *droppedCount = dropped;

    return message;
}

std::optional<std::uint32_t> readHeader (const std::array<std::byte, headerBytes>& header)
{
    if (std::memcmp (header.data(), magic.data(), magic.size()) != 0)
        return std::nullopt;

    std::uint32_t length = 0;

    for (int i = 0; i < 4; ++i)
        length |= static_cast<std::uint32_t> (header[4 + (size_t) i]) << (8 * i);

    if (length > maxPayloadBytes)
        return std::nullopt;

    return length;
}

namespace
{
/** True when a path has a "." or ".." segment. JUCE's File resolves them away, so "/../a.wav" would
    name "a.wav" in the receiver's working folder; a sender's absolute paths never have them. */
bool hasDotSegment (std::string_view path)
{
    for (std::size_t at = 0; at < path.size();)
    {
        const auto next = std::min (path.find ('/', at), path.size());
        const auto segment = path.substr (at, next - at);

        if (segment == "." || segment == "..")
            return true;

        at = next + 1;
    }

    return false;
}
} // namespace

std::optional<juce::Array<juce::File>> decodePayload (const std::byte* data, std::size_t size)
{
    juce::Array<juce::File> files;
    const auto* text = reinterpret_cast<const char*> (data);
    std::size_t start = 0;

    while (start < size)
    {
        const auto* end = static_cast<const char*> (std::memchr (text + start, 0, size - start));

        if (end == nullptr)
            return std::nullopt;

        const auto length = static_cast<std::size_t> (end - (text + start));

        if (length == 0 || text[start] != '/' || ! juceCanHoldPath (text + start)
            || hasDotSegment ({ text + start, length }))
            return std::nullopt;

        // fromUTF8 with a length copies the bytes as they are, so a name that is not UTF-8 still
        // names its file. A name that the file object would rewrite (JUCE reads some bytes that
        // are not UTF-8 as other characters, a slash or a dot among them) names another file:
        // refused, so what is accepted stays the same when it is sent on.
        const juce::File file (juce::String::fromUTF8 (text + start, (int) length));
        const auto* kept = file.getFullPathName().toRawUTF8();

        if (std::strlen (kept) != length || std::memcmp (kept, text + start, length) != 0)
            return std::nullopt;

        files.add (file);
        start += length + 1;
    }

    return files;
}

} // namespace sorapp::handoff
