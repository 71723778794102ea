#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

// Hand-made pieces of JUCE's binary ValueTree stream, byte for byte as ValueTree::writeToStream and
// var::writeToStream lay them out, so that tests can build states JUCE would write and states it never
// would, without JUCE.
namespace bplugtest
{

using Bytes = std::vector<std::uint8_t>;

Bytes operator+ (Bytes a, const Bytes& b);
Bytes& operator+= (Bytes& a, const Bytes& b);

/** OutputStream::writeCompressedInt, negative values included; values outside int32 are allowed so
    that tests can write what JUCE cannot. */
Bytes compressedInt (std::int64_t value);

/** A name or tree type with its zero terminator (OutputStream::writeString). */
Bytes name (std::string_view text);

/** One var as var::writeToStream writes it: size, marker, payload. */
Bytes voidVar();
Bytes undefinedVar();
Bytes intVar (std::int32_t value);
Bytes int64Var (std::int64_t value);
Bytes doubleVar (double value);
Bytes boolVar (bool value);
Bytes stringVar (std::string_view text);
Bytes binaryVar (const Bytes& data);
Bytes arrayVar (const std::vector<Bytes>& items);

/** A var with the given marker and payload, its size counting the marker (for unknown markers and
    sizes that disagree with their type). */
Bytes rawVar (std::uint8_t marker, const Bytes& payload);

/** A tree: type, properties (name and encoded var), children (encoded trees). */
Bytes tree (std::string_view type, const std::vector<std::pair<std::string_view, Bytes>>& properties = {},
            const std::vector<Bytes>& children = {});

/** Trees nested `depth` levels deep (the root is level 1), each with one child but the last. */
Bytes nestedTrees (int depth);

/** A tree "a" whose property "v" holds arrays nested `depth` levels deep (the outer array is level 1). */
Bytes nestedArrays (int depth);

/** A state like a plug-in saves: a root with a version, a settings child with every var form
    (arrays nested twice, a binary block) and a child of children. */
Bytes typicalState();

} // namespace bplugtest
