#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bardour
{

using Bytes = std::vector<std::uint8_t>;

/** The base64 texts of every plug-in state Ardour keeps in a session file (its <chunk> elements), in
    the order of the file. */
std::vector<std::string> chunksOf (const std::string& sessionXml);

/** The session file with its chunks replaced, in order, by `replacements` (as many as it has). */
std::string withChunks (const std::string& sessionXml, const std::vector<std::string>& replacements);

std::optional<Bytes> fromBase64 (const std::string& text);
std::string toBase64 (const Bytes& bytes);

/**
    A VST3 preset stream, the form Ardour saves a VST3 plug-in's state in: a 48-byte header ("VST3",
    version, class id, offset of the chunk list) and a list of chunks ("Comp", the component's state,
    "Cont", the controller's).
*/
struct Vst3Preset
{
    Bytes header;                                       ///< the 48 bytes as read (the offset is rewritten)
    std::vector<std::pair<std::string, Bytes>> chunks;  ///< id and data, in list order

    /** The data of the chunk with that id; null when there is none. */
    Bytes* find (const std::string& id);

    /** Parses a preset stream; nothing when any offset or size falls outside it. */
    static std::optional<Vst3Preset> parse (const Bytes& stream);

    /** The stream: header, chunk data in order, chunk list. */
    Bytes write() const;
};

/** The JUCE VST3 wrapper's component state: the plug-in's own block, then (optionally) the wrapper's
    private section, a value tree followed by its 8-byte size and the text "JUCEPrivateData". Returns
    the offset of that 8-byte size field; nothing when the block has no such section. */
std::optional<std::size_t> privateSizeFieldOffset (const Bytes& componentState);

} // namespace bardour
