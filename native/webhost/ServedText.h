#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <vector>

namespace webhost
{

/** How served text spells a code point above 127. */
enum class NonAsciiForm
{
    hexReferences,     ///< markup: "&#x" + lower-case hexadecimal + ";" (U+2212 is &#x2212;)
    decimalReferences, ///< markup: "&#" + decimal + ";" (U+2212 is &#8722;)
    scriptUnits        ///< scripts: one "\uXXXX" per UTF-16 unit, a surrogate pair above U+FFFF
};

/**
    Makes served text pure ASCII. Code points up to 127 pass unchanged; every other code point is
    written in the given form, one character reference per code point in markup (also above
    U+FFFF), or its UTF-16 units through appendUnicodeEscape in scripts (U+1F600 is \ud83d\ude00).
    The text is walked as JUCE's UTF-8 reader decodes it. Any thread; allocates the result once
    for the input's size plus 64 bytes, more only when escapes outgrow that.
*/
juce::String escapeNonAscii (const juce::String& text, NonAsciiForm form);

/** The UTF-8 bytes of text, without a terminator. Any thread; allocates. */
std::vector<std::byte> utf8Bytes (const juce::String& text);

/**
    An embedded asset table as the page-asset step generates it (one per deliverable, each in its
    own namespace): resource names and file names index for index, and the lookup by resource name.
*/
struct AssetTable
{
    const char* const* resourceNames = nullptr;
    const char* const* fileNames = nullptr;
    int size = 0;
    const char* (*getNamedResource) (const char* resourceName, int& numBytes) = nullptr;
};

/** Stored bytes of one asset; they live as long as the program. */
struct AssetBytes
{
    const char* data = nullptr;
    int size = 0;
};

/**
    The file name a page request asks for, the way every deliverable's provider reads it: the root
    ("/" or empty) is "index.html"; otherwise the part after the last "/" (folders are ignored, so
    /ui/app.js and /x/app.js both name "app.js", and a trailing "/" names nothing); "favicon.ico"
    is the logo "brevant-logo.svg". Any thread; allocates.
*/
juce::String assetNameForPath (const juce::String& path);

/** A copy of the asset's stored bytes. Any thread; allocates. */
std::vector<std::byte> bytesOf (const AssetBytes& asset);

/**
    The asset whose file name equals fileName exactly (case-sensitive), the first in table order;
    nothing when no file name matches or the table's lookup gives no data. Any thread; never
    allocates beyond the comparison.
*/
std::optional<AssetBytes> findAsset (const AssetTable& table, const juce::String& fileName);

} // namespace webhost
