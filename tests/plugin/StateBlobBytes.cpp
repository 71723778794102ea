/*
 * Builds blobs in JUCE's binary ValueTree layout by plain concatenation of byte vectors.
 * compressedInt and name encode the two primitives that everything else is made of. rawVar puts a
 * size and a marker in front of a payload, and the typed var builders only fill that payload and
 * choose the marker. tree lays out a type, then a counted run of name and value pairs, then a
 * counted run of child trees that are already encoded. nestedTrees and nestedArrays write deep
 * nesting directly, and typicalState puts the builders together into one root.
 */
#include "StateBlobBytes.h"

#include <bit>
#include <cstring>

namespace bplugtest
{

namespace
{
    // Writes the low numBytes bytes of value, least significant first: 0x0102 written with 4 bytes
    // gives 02 01 00 00.
    void appendLittleEndian (Bytes& out, std::uint64_t value, int numBytes)
    {
        for (int i = 0; i < numBytes; ++i)
            out.push_back (std::uint8_t (value >> (8 * i)));
    }
}

Bytes& operator+= (Bytes& a, const Bytes& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

Bytes operator+ (Bytes a, const Bytes& b)
{
    return a += b;
}

Bytes compressedInt (std::int64_t value)
{
    // The sign is kept apart from the magnitude so that it can be set as the top bit of the header
    // byte.
    auto magnitude = std::uint64_t (value < 0 ? -value : value);
    Bytes digits;

    // Zero produces no digit bytes, so compressedInt(0) is the single byte 00. 300 gives the
    // digits 2C 01 and the output 02 2C 01, and -1 gives 81 01.
    while (magnitude > 0)
    {
        digits.push_back (std::uint8_t (magnitude));
        magnitude >>= 8;
    }

    Bytes out { std::uint8_t (digits.size() | (value < 0 ? 0x80u : 0u)) };
    return out + digits;
}

Bytes name (std::string_view text)
{
    // An empty text gives the single byte 00.
    Bytes out (text.begin(), text.end());
    out.push_back (0);
    return out;
}

Bytes rawVar (std::uint8_t marker, const Bytes& payload)
{
    // The size counts the marker as well as the payload, so an empty payload has size 1: rawVar(9,
    // {}) is 01 09.
    return compressedInt (std::int64_t (payload.size()) + 1) + Bytes { marker } + payload;
}

// A void var is a bare size of zero with no marker byte, unlike undefinedVar, which is 01 09.
Bytes voidVar() { return compressedInt (0); }
Bytes undefinedVar() { return rawVar (9, {}); }
Bytes boolVar (bool value) { return rawVar (value ? 2 : 3, {}); }

Bytes intVar (std::int32_t value)
{
    Bytes payload;
    // A negative value wraps through uint32 to its two's-complement bytes: -7 gives the payload F9
    // FF FF FF and the whole var 01 05 01 F9 FF FF FF.
    appendLittleEndian (payload, std::uint32_t (value), 4);
    return rawVar (1, payload);
}

Bytes int64Var (std::int64_t value)
{
    Bytes payload;
    appendLittleEndian (payload, std::uint64_t (value), 8);
    return rawVar (6, payload);
}

Bytes doubleVar (double value)
{
    Bytes payload;
    // The double's IEEE bit pattern, least significant byte first.
    appendLittleEndian (payload, std::bit_cast<std::uint64_t> (value), 8);
    return rawVar (4, payload);
}

// The payload is the name encoding, terminator included, so "x" becomes 02 05 78 00.
Bytes stringVar (std::string_view text) { return rawVar (5, name (text)); }
Bytes binaryVar (const Bytes& data) { return rawVar (8, data); }

Bytes arrayVar (const std::vector<Bytes>& items)
{
    // The item count comes first, then the encoded items laid end to end with no separators.
    auto payload = compressedInt (std::int64_t (items.size()));

    for (const auto& item : items)
        payload += item;

    return rawVar (7, payload);
}

Bytes tree (std::string_view type, const std::vector<std::pair<std::string_view, Bytes>>& properties,
            const std::vector<Bytes>& children)
{
    // Property and child counts are compressed ints, so a tree with neither is its name followed
    // by 00 00.
    auto out = name (type) + compressedInt (std::int64_t (properties.size()));

    for (const auto& [propertyName, value] : properties)
    {
        out += name (propertyName);
        out += value;
    }

    out += compressedInt (std::int64_t (children.size()));

    for (const auto& child : children)
        out += child;

    return out;
}

Bytes nestedTrees (int depth)
{
    // Each level but the last: type "a", no properties, one child.
    const Bytes opening { 'a', 0, 0, 1, 1 };
    Bytes out;
    // Each opening is 5 bytes (61 00, 00, 01 01), and the leaf tree("a") is 4 bytes (61 00 00 00).
    out.reserve (std::size_t (depth) * opening.size() + 4);

    // Depth 3 gives two openings and then the leaf; depth 1 gives the leaf alone.
    for (int level = 1; level < depth; ++level)
        out.insert (out.end(), opening.begin(), opening.end());

    return out += tree ("a");
}

Bytes nestedArrays (int depth)
{
    // Built from the outside in, so each level's size is the sum of everything inside it: the innermost
    // array is empty, every other holds one array.
    std::vector<std::int64_t> sizes (std::size_t (depth) + 1);
    sizes[std::size_t (depth)] = 0;

    for (int level = depth; level >= 1; --level)
    {
        // sizes[level] is the encoded size of the array at level + 1, so the innermost array is 4
        // bytes (01 02 07 00); at depth 2 the outer one is 01 07 07 01 01 followed by those 4
        // bytes, 9 in all.
        const auto inner = sizes[std::size_t (level)];
        const auto numItems = level == depth ? 0 : 1;
        const auto payload = std::int64_t (compressedInt (numItems).size()) + inner;
        sizes[std::size_t (level - 1)] = std::int64_t (compressedInt (payload + 1).size()) + 1 + payload;
    }

    auto out = name ("a") + compressedInt (1) + name ("v");
    // sizes[0] is the whole property var, and the extra byte is the root's child count.
    out.reserve (out.size() + std::size_t (sizes[0]) + 1);

    for (int level = 1; level <= depth; ++level)
    {
        const auto numItems = level == depth ? 0 : 1;
        const auto payload = std::int64_t (compressedInt (numItems).size()) + sizes[std::size_t (level)];
        // Only headers are written, outermost first; each array's one item is the header of the
        // next level.
        out += compressedInt (payload + 1) + Bytes { 7 } + compressedInt (numItems);
    }

    return out += compressedInt (0);
}

Bytes typicalState()
{
    // Its properties take in every var marker, and the "list" property nests arrays two deep,
    // ending in an empty array.
    const auto settings = tree ("UI", { { "target", stringVar ("streaming") },
                                        { "hold", boolVar (true) },
                                        { "average", boolVar (false) },
                                        { "slope", doubleVar (-4.5) },
                                        { "count", intVar (-7) },
                                        { "frames", int64Var (std::int64_t (1) << 40) },
                                        { "gone", undefinedVar() },
                                        { "none", voidVar() },
                                        { "blob", binaryVar ({ 0, 1, 2, 255 }) },
                                        { "list", arrayVar ({ intVar (1), arrayVar ({ stringVar ("x"), voidVar() }), arrayVar ({}) }) } });
    // A tree with no properties whose children are trees with properties.
    const auto params = tree ("PARAMS", {},
                              { tree ("PARAM", { { "id", stringVar ("trim") }, { "value", doubleVar (0.5) } }),
                                tree ("PARAM", { { "id", stringVar ("mode") }, { "value", doubleVar (2.0) } }) });
    return tree ("BrevantState", { { "version", intVar (1) } }, { settings, params, tree ("REFERENCE", { { "path", stringVar ("") } }) });
}

} // namespace bplugtest
