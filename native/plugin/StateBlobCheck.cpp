#include "plugin/StateBlobCheck.h"

#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>

namespace bplug
{

namespace
{
    // The value markers of juce::var's stream form.
    enum Marker : std::uint8_t
    {
        markerInt = 1,
        markerBoolTrue = 2,
        markerBoolFalse = 3,
        markerDouble = 4,
        markerString = 5,
        markerInt64 = 6,
        markerArray = 7,
        markerBinary = 8,
        markerUndefined = 9
    };

    // One open tree or array. Arrays only ever sit above trees, so the stack holds at most
    // maxStateNesting of each.
    struct Frame
    {
        bool isArray = false;
        bool childrenCounted = false;    // trees: the child count has been read
        std::uint32_t left = 0;          // properties, then children, of a tree; items of an array
        const std::uint8_t* end = nullptr;   // arrays: where the value ends
    };

    // Where a property name lies in the blob.
    struct NameSpan
    {
        std::uint32_t offset = 0, length = 0;
    };

    // Strict UTF-8: no overlong forms, surrogates, code points above U+10FFFF or cut sequences. JUCE
    // keeps a string's bytes as they come, but walks them assuming well-formed text: stepping back over
    // a stray continuation byte leaves the string (a tokenised path then copies a negative length),
    // and stepping forward from a cut lead byte skips the terminator.
    bool isValidUtf8 (const std::uint8_t* text, std::size_t length) noexcept
    {
        std::size_t i = 0;

        while (i < length)
        {
            const auto lead = text[i];
            std::size_t numFollowing = 0;
            std::uint8_t low = 0x80, high = 0xbf;   // the range of the first following byte

            if (lead < 0x80)                        numFollowing = 0;
            else if (lead >= 0xc2 && lead <= 0xdf)  numFollowing = 1;
            else if (lead == 0xe0)                  { numFollowing = 2; low = 0xa0; }
            else if (lead == 0xed)                  { numFollowing = 2; high = 0x9f; }
            else if (lead >= 0xe1 && lead <= 0xef)  numFollowing = 2;
            else if (lead == 0xf0)                  { numFollowing = 3; low = 0x90; }
            else if (lead == 0xf4)                  { numFollowing = 3; high = 0x8f; }
            else if (lead >= 0xf1 && lead <= 0xf3)  numFollowing = 3;
            else                                    return false;

            if (length - i - 1 < numFollowing)
                return false;

            for (std::size_t k = 1; k <= numFollowing; ++k)
            {
                const auto next = text[i + k];

                if (k == 1 ? (next < low || next > high) : (next & 0xc0) != 0x80)
                    return false;
            }

            i += 1 + numFollowing;
        }

        return true;
    }

    class Checker
    {
    public:
        Checker (const std::uint8_t* begin, std::size_t numBytes) noexcept
            : start (begin), pos (begin), blobEnd (begin + numBytes) {}

        StateBlobCheck run() noexcept
        {
            std::size_t typeLength = 0;

            if (! readName (blobEnd, typeLength))
                return refused;

            // An invalid tree is written as an empty type and two zero counts; the reader stops at the type.
            if (typeLength == 0)
            {
                std::uint32_t numProperties = 0, numChildren = 0;

                if (! readCount (blobEnd, numProperties) || ! readCount (blobEnd, numChildren))
                    return refused;

                if (numProperties != 0 || numChildren != 0)
                    return { StateBlobProblem::malformed, 0 };

                return { StateBlobProblem::none, std::size_t (pos - start) };
            }

            if (! openTree (start, typeLength))
                return refused;

            while (depth > 0)
            {
                auto& top = stack[(std::size_t) depth - 1];

                if (top.isArray ? ! stepArray (top) : ! stepTree (top))
                    return refused;
            }

            return { StateBlobProblem::none, std::size_t (pos - start) };
        }

    private:
        const std::uint8_t* const start;
        const std::uint8_t* pos;
        const std::uint8_t* const blobEnd;
        std::array<Frame, 2 * maxStateNesting> stack {};
        int depth = 0, treeDepth = 0, arrayDepth = 0, numNames = 0, numArrayItems = 0;
        // The property names of the tree being read. A tree's properties all come before its
        // children, so only the innermost open tree's are ever needed.
        std::array<NameSpan, maxStateNames> treeNames {};
        std::size_t numTreeNames = 0;
        StateBlobCheck refused;

        bool refuse (StateBlobProblem problem, const std::uint8_t* at) noexcept
        {
            refused = { problem, std::size_t (at - start) };
            return false;
        }

        std::size_t bytesLeft (const std::uint8_t* end) const noexcept { return std::size_t (end - pos); }

        void push (const Frame& frame) noexcept
        {
            assert (depth < int (stack.size()));   // the depth checks keep it within maxStateNesting of each
            stack[(std::size_t) depth++] = frame;
        }

        // OutputStream::writeCompressedInt: a byte holding the sign (top bit) and the number of bytes
        // that follow (at most 4), then the magnitude, little-endian. Every count and size here is
        // non-negative and fits an int.
        bool readCount (const std::uint8_t* end, std::uint32_t& value) noexcept
        {
            const auto* at = pos;

            if (bytesLeft (end) < 1)
                return refuse (StateBlobProblem::truncated, at);

            const auto sizeByte = *pos;

            if ((sizeByte & 0x80) != 0 || sizeByte > 4)
                return refuse (StateBlobProblem::malformed, at);

            if (bytesLeft (end) < 1u + sizeByte)
                return refuse (StateBlobProblem::truncated, at);

            std::uint32_t magnitude = 0;

            for (int i = sizeByte; i > 0; --i)
                magnitude = (magnitude << 8) | pos[i];

            if (magnitude > 0x7fffffffu)
                return refuse (StateBlobProblem::malformed, at);

            pos += 1 + sizeByte;
            value = magnitude;
            return true;
        }

        // A zero-terminated name (InputStream::readString), which must end before `end`.
        bool readName (const std::uint8_t* end, std::size_t& length) noexcept
        {
            const auto* terminator = static_cast<const std::uint8_t*> (std::memchr (pos, 0, bytesLeft (end)));

            if (terminator == nullptr)
                return refuse (StateBlobProblem::truncated, pos);

            length = std::size_t (terminator - pos);
            pos = terminator + 1;
            return true;
        }

        bool countName (const std::uint8_t* at, std::size_t length) noexcept
        {
            if (length > std::size_t (maxStateNameBytes))
                return refuse (StateBlobProblem::nameTooLong, at);

            return ++numNames <= maxStateNames || refuse (StateBlobProblem::tooMany, at);
        }

        // Reads a tree's property count and opens it; `at` is where its type starts.
        bool openTree (const std::uint8_t* at, std::size_t typeLength) noexcept
        {
            if (treeDepth == maxStateNesting)
                return refuse (StateBlobProblem::tooDeep, at);

            if (! countName (at, typeLength))
                return false;

            if (! isValidUtf8 (at, typeLength))
                return refuse (StateBlobProblem::malformed, at);

            std::uint32_t numProperties = 0;

            if (! readCount (blobEnd, numProperties))
                return false;

            push ({ false, false, numProperties, nullptr });
            ++treeDepth;
            numTreeNames = 0;
            return true;
        }

        // The reader files a repeated name over the first one, and comparing their two values may
        // hand memcmp null pointers (two empty binary blocks). JUCE's writer never repeats a name.
        // Names are compared as bytes, which holds because they are strict UTF-8: JUCE compares them
        // as decoded characters, and its lenient decoding reads different invalid bytes as one name.
        bool addTreeName (const std::uint8_t* at, std::size_t length) noexcept
        {
            if (! isValidUtf8 (at, length))
                return refuse (StateBlobProblem::malformed, at);

            for (std::size_t i = 0; i < numTreeNames; ++i)
                if (treeNames[i].length == length && std::memcmp (start + treeNames[i].offset, at, length) == 0)
                    return refuse (StateBlobProblem::malformed, at);

            // countName has kept the total within maxStateNames.
            assert (numTreeNames < treeNames.size());
            treeNames[numTreeNames++] = { std::uint32_t (at - start), std::uint32_t (length) };
            return true;
        }

        bool stepTree (Frame& tree) noexcept
        {
            if (! tree.childrenCounted && tree.left > 0)
            {
                --tree.left;
                const auto* nameAt = pos;
                std::size_t nameLength = 0;

                if (! readName (blobEnd, nameLength))
                    return false;

                // The reader skips an empty name without reading its value, so the value would be
                // taken for the next name.
                if (nameLength == 0)
                    return refuse (StateBlobProblem::malformed, nameAt);

                return countName (nameAt, nameLength) && addTreeName (nameAt, nameLength) && readValue (blobEnd);
            }

            if (! tree.childrenCounted)
            {
                if (! readCount (blobEnd, tree.left))
                    return false;

                tree.childrenCounted = true;
                return true;
            }

            if (tree.left > 0)
            {
                --tree.left;
                const auto* childAt = pos;
                std::size_t typeLength = 0;

                if (! readName (blobEnd, typeLength))
                    return false;

                // The reader takes an empty type for the end of its parent's children.
                if (typeLength == 0)
                    return refuse (StateBlobProblem::malformed, childAt);

                return openTree (childAt, typeLength);
            }

            --depth;
            --treeDepth;
            return true;
        }

        bool stepArray (Frame& array) noexcept
        {
            if (array.left > 0)
            {
                --array.left;
                return readValue (array.end);
            }

            // The reader takes the item count, not the size, so the two must agree.
            if (pos != array.end)
                return refuse (StateBlobProblem::malformed, pos);

            --depth;
            --arrayDepth;
            return true;
        }

        // var::writeToStream: the size of what follows (0 for void), a marker, then the payload. An
        // array is opened on the stack; anything else is passed over whole.
        bool readValue (const std::uint8_t* end) noexcept
        {
            const auto* at = pos;
            std::uint32_t size = 0;

            if (! readCount (end, size))
                return false;

            if (size == 0)
                return true;

            if (size > bytesLeft (end))
                return refuse (StateBlobProblem::truncated, at);

            const auto* valueEnd = pos + size;
            const auto marker = *pos++;
            const auto payloadSize = size - 1;

            switch (marker)
            {
                // The reader takes these by type, whatever the size says.
                case markerInt:       return payloadSize == 4 ? skipTo (valueEnd) : refuse (StateBlobProblem::malformed, at);
                case markerInt64:
                case markerDouble:    return payloadSize == 8 ? skipTo (valueEnd) : refuse (StateBlobProblem::malformed, at);
                case markerBoolTrue:
                case markerBoolFalse:
                case markerUndefined: return payloadSize == 0 ? skipTo (valueEnd) : refuse (StateBlobProblem::malformed, at);

                case markerBinary:    return skipTo (valueEnd);

                // UTF-8 with its terminator; a zero inside would cut the text short.
                case markerString:
                    if (payloadSize == 0 || valueEnd[-1] != 0 || std::memchr (pos, 0, payloadSize - 1) != nullptr
                         || ! isValidUtf8 (pos, payloadSize - 1))
                        return refuse (StateBlobProblem::malformed, at);

                    return skipTo (valueEnd);

                case markerArray:
                {
                    if (arrayDepth == maxStateNesting)
                        return refuse (StateBlobProblem::tooDeep, at);

                    const auto* countAt = pos;
                    std::uint32_t numItems = 0;

                    if (! readCount (valueEnd, numItems))
                        return false;

                    // Every item takes at least a byte.
                    if (numItems > bytesLeft (valueEnd))
                        return refuse (StateBlobProblem::truncated, countAt);

                    if (numItems > std::uint32_t (maxStateArrayItems - numArrayItems))
                        return refuse (StateBlobProblem::tooMany, countAt);

                    numArrayItems += int (numItems);

                    push ({ true, false, numItems, valueEnd });
                    ++arrayDepth;
                    return true;
                }

                // The reader skips unknown markers; JUCE never writes them.
                default:
                    return refuse (StateBlobProblem::malformed, at);
            }
        }

        bool skipTo (const std::uint8_t* valueEnd) noexcept
        {
            pos = valueEnd;
            return true;
        }
    };
}

StateBlobCheck checkStateBlob (const void* data, std::size_t numBytes) noexcept
{
    if (data == nullptr || numBytes == 0)
        return { StateBlobProblem::empty, 0 };

    if (numBytes > maxStateBlobBytes)
        return { StateBlobProblem::tooLarge, 0 };

    return Checker (static_cast<const std::uint8_t*> (data), numBytes).run();
}

} // namespace bplug
