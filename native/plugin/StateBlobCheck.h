#pragma once

#include <cstddef>

namespace bplug
{

/** Largest state blob a plug-in accepts from its host, in bytes (1 MiB). */
inline constexpr std::size_t maxStateBlobBytes = std::size_t { 1 } << 20;

/** Deepest nesting accepted, counted separately for trees (the root is level 1) and for arrays inside
    one property value (an array value is level 1). */
inline constexpr int maxStateNesting = 8;

/** Limits that keep JUCE's reader fast on an accepted blob. It files every tree type and property name
    in its process-wide string pool, a sorted array, and looks each property up among its tree's others:
    both linear in what is already there, so many distinct names cost quadratic time (65 536 of them,
    well inside 1 MiB, take seconds). Comparing long names in the pool costs their length each time,
    and every array item costs an allocation or two. */
inline constexpr int maxStateNames = 512;           ///< trees plus properties, in all
inline constexpr int maxStateNameBytes = 128;       ///< UTF-8 bytes of one tree type or property name
inline constexpr int maxStateArrayItems = 16384;    ///< array items, in all (nested ones included)

/** Why a blob was refused. */
enum class StateBlobProblem
{
    none,         ///< accepted
    empty,        ///< no bytes (or a null pointer)
    tooLarge,     ///< more than maxStateBlobBytes
    truncated,    ///< a count, name or value runs past the end of the blob or of its enclosing array
    malformed,    ///< something JUCE's writer never produces: a negative or oversized number, an unknown
                  ///< value marker, a size that does not fit its value, an empty name, a property name
                  ///< repeated within its tree, a name or string that is not valid UTF-8
    tooDeep,      ///< trees or arrays nested deeper than maxStateNesting
    tooMany,      ///< more than maxStateNames trees and properties, or maxStateArrayItems array items
    nameTooLong   ///< a tree type or property name longer than maxStateNameBytes
};

/** The outcome of checkStateBlob. */
struct StateBlobCheck
{
    StateBlobProblem problem = StateBlobProblem::none;
    std::size_t offset = 0;   ///< where the refused item starts (for logs); the root tree's length when accepted

    bool isSafe() const noexcept { return problem == StateBlobProblem::none; }
};

/**
    Checks host-supplied plug-in state, in JUCE's binary ValueTree stream format, before
    juce::ValueTree::readFromData sees it. That reader believes every count and size and recurses for
    every level: a blob nested 100 000 deep overflows the stack, one whose array claims 2^31 - 1 items
    grows until the host is killed.

    Accepts what ValueTree::writeToStream writes (every juce::var form: void, undefined, int, int64,
    double, bools, string, binary block, array) within the limits above: at most maxStateBlobBytes,
    trees and arrays each nested at most maxStateNesting deep, at most maxStateNames names of at most
    maxStateNameBytes each and at most maxStateArrayItems array items. Bytes after the root tree are
    allowed, as JUCE's reader ignores them. Refuses whatever that reader would run past the end on,
    misread (negative counts, empty names, a value whose size disagrees with its type, an array whose
    size disagrees with its items, unknown markers, strings with a zero inside, a property name twice
    in one tree) or allocate for beyond the bytes there. Tree types, property names and string values
    must be strict UTF-8: JUCE keeps a string's bytes as they come but walks them as well-formed text,
    and runs outside the string on some malformed ones; it also compares names as characters, so only
    then are different bytes different names.

    On the worst accepted blob (every limit at once) JUCE's reader takes about 40 million instructions
    (a few tens of milliseconds on a slow core) and a few MiB.

    Use: in setStateInformation, return without changing anything unless the check isSafe(), then
    read with juce::ValueTree::readFromData (data, numBytes). The three zero bytes JUCE writes for an
    invalid tree are accepted; JUCE reads them back as an invalid tree.

    Any thread; reads only data[0, numBytes); never allocates, never throws, constant stack (no
    recursion, a few KiB); time linear in numBytes, plus comparing each property name with the
    others of its tree (at most maxStateNames^2 / 2 comparisons of maxStateNameBytes).
*/
StateBlobCheck checkStateBlob (const void* data, std::size_t numBytes) noexcept;

} // namespace bplug
