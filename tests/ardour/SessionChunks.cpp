/*
 * Edits Ardour session files at the level of their plug-in states. chunksOf and withChunks find
 * and replace the text between <chunk> and </chunk> by plain string search, and the base64 helpers
 * turn that text into bytes and back. Vst3Preset splits a VST3 preset stream into its header and
 * id-tagged chunks, then writes it back with a fresh chunk list. privateSizeFieldOffset finds the
 * size field before the JUCE wrapper's trailing magic text.
 */
#include "SessionChunks.h"

#include <cstring>
#include <juce_core/juce_core.h>

namespace bardour
{

namespace
{
    const std::string open = "<chunk>";
    const std::string close = "</chunk>";
    const std::string privateMagic = "JUCEPrivateData";
    constexpr std::size_t headerSize = 48;
    constexpr std::size_t listOffsetAt = 40;

    // Little-endian: the byte at p[7] ends up most significant.
    std::uint64_t read64 (const std::uint8_t* p)
    {
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | p[i];
        return v;
    }


    void put (Bytes& out, std::uint64_t v, int numBytes)
    {
        for (int i = 0; i < numBytes; ++i)
            out.push_back ((std::uint8_t) (v >> (8 * i)));
    }
}

std::vector<std::string> chunksOf (const std::string& sessionXml)
{
    std::vector<std::string> found;
    // An opening tag with no closing tag after it ends the search; the chunks found before it are
    // kept.
    for (auto at = sessionXml.find (open); at != std::string::npos; at = sessionXml.find (open, at + 1))
    {
        const auto end = sessionXml.find (close, at);
        if (end == std::string::npos)
            break;
        found.push_back (sessionXml.substr (at + open.size(), end - at - open.size()));
    }
    return found;
}

std::string withChunks (const std::string& sessionXml, const std::vector<std::string>& replacements)
{
    std::string out;
    std::size_t from = 0, index = 0;
    for (auto at = sessionXml.find (open); at != std::string::npos && index < replacements.size();
         at = sessionXml.find (open, at + 1))
    {
        const auto end = sessionXml.find (close, at);
        // Copies up to and including the opening tag and adds the replacement, then resumes at the
        // closing tag so that tag and the text after it are kept; chunks beyond the replacements
        // stay as they were.
        out += sessionXml.substr (from, at + open.size() - from) + replacements[index++];
        from = end;
    }
    return out + sessionXml.substr (from);
}

std::optional<Bytes> fromBase64 (const std::string& text)
{
    juce::MemoryOutputStream out;
    if (! juce::Base64::convertFromBase64 (out, juce::String (text).trim()))
        return std::nullopt;
    const auto* data = static_cast<const std::uint8_t*> (out.getData());
    return Bytes (data, data + out.getDataSize());
}

std::string toBase64 (const Bytes& bytes)
{
    return juce::Base64::toBase64 (bytes.data(), bytes.size()).toStdString();
}

Bytes* Vst3Preset::find (const std::string& id)
{
    for (auto& [chunkId, data] : chunks)
        if (chunkId == id)
            return &data;
    return nullptr;
}

std::optional<Vst3Preset> Vst3Preset::parse (const Bytes& stream)
{
    if (stream.size() < headerSize || std::memcmp (stream.data(), "VST3", 4) != 0)
        return std::nullopt;

    Vst3Preset preset;
    preset.header.assign (stream.begin(), stream.begin() + headerSize);

    const auto listAt = read64 (stream.data() + listOffsetAt);
    // listAt is checked against the size before the subtraction, so an offset past the end cannot
    // wrap the unsigned difference.
    if (listAt > stream.size() || stream.size() - listAt < 8 || std::memcmp (stream.data() + listAt, "List", 4) != 0)
        return std::nullopt;

    const auto* p = stream.data() + listAt + 4;
    const std::uint32_t count = p[0] | (p[1] << 8) | (p[2] << 16) | ((std::uint32_t) p[3] << 24);
    constexpr std::size_t entrySize = 4 + 8 + 8;
    // Each list entry is a 4-byte id, an 8-byte offset and an 8-byte size; dividing the room left,
    // rather than multiplying the count, keeps this check from overflowing.
    if (count > (stream.size() - listAt - 8) / entrySize)
        return std::nullopt;

    for (std::uint32_t i = 0; i < count; ++i)
    {
        const auto* entry = stream.data() + listAt + 8 + i * entrySize;
        const auto offset = read64 (entry + 4);
        const auto size = read64 (entry + 12);
        if (offset > stream.size() || size > stream.size() - offset)
            return std::nullopt;
        preset.chunks.emplace_back (std::string (reinterpret_cast<const char*> (entry), 4),
                                    Bytes (stream.begin() + (std::ptrdiff_t) offset, stream.begin() + (std::ptrdiff_t) (offset + size)));
    }
    return preset;
}

// Chunk data goes right after the header with no gaps, then the list follows. A 48-byte header
// with a 100-byte Comp and a 20-byte Cont gives offsets 48 and 148 and a list at 168, written into
// bytes 40 to 47. The header must hold at least 48 bytes, as parse leaves it.
Bytes Vst3Preset::write() const
{
    Bytes out (header.begin(), header.end());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> places;
    for (const auto& [id, data] : chunks)
    {
        places.emplace_back (out.size(), data.size());
        out.insert (out.end(), data.begin(), data.end());
    }

    const auto listAt = out.size();
    for (int i = 0; i < 8; ++i)
        out[listOffsetAt + (std::size_t) i] = (std::uint8_t) (listAt >> (8 * i));

    out.insert (out.end(), { 'L', 'i', 's', 't' });
    put (out, chunks.size(), 4);
    for (std::size_t i = 0; i < chunks.size(); ++i)
    {
        out.insert (out.end(), chunks[i].first.begin(), chunks[i].first.end());
        put (out, places[i].first, 8);
        put (out, places[i].second, 8);
    }
    return out;
}

std::optional<std::size_t> privateSizeFieldOffset (const Bytes& componentState)
{
    const auto n = privateMagic.size();
    if (componentState.size() < n + 8
        || std::memcmp (componentState.data() + componentState.size() - n, privateMagic.data(), n) != 0)
        return std::nullopt;
    // With the 15-character magic, a 100-byte state has its size field at 100 - 15 - 8 = 77.
    return componentState.size() - n - 8;
}

} // namespace bardour
