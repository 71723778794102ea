/*
 * Turns page text and embedded assets into the bytes that are served. escapeNonAscii rewrites code
 * points above 127 as markup references or script escapes. utf8Bytes and bytesOf copy text or
 * stored bytes into byte vectors. A request path is reduced to a file name by assetNameForPath,
 * and findAsset then looks that name up in a generated asset table.
 */
#include "ServedText.h"

#include "WebHostHelpers.h"

#include <cstring>

namespace webhost
{

juce::String escapeNonAscii (const juce::String& text, NonAsciiForm form)
{
    juce::String out;
    out.preallocateBytes (text.getNumBytesAsUTF8() + 64);

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        // Decodes one code point and moves past all of its UTF-8 bytes.
        const auto codePoint = static_cast<juce::uint32> (p.getAndAdvance());

        if (codePoint <= 127)
        {
            out += static_cast<juce::juce_wchar> (codePoint);
            continue;
        }

        switch (form)
        {
            case NonAsciiForm::hexReferences:
                // For example, U+00E9 gives "&#xe9;", in lower case without padding.
                out << "&#x" << juce::String::toHexString (static_cast<juce::int64> (codePoint)) << ";";
                break;

            case NonAsciiForm::decimalReferences:
                // For example, U+00E9 gives "&#233;".
                out << "&#" << juce::String (static_cast<juce::int64> (codePoint)) << ";";
                break;

            case NonAsciiForm::scriptUnits:
                if (codePoint <= 0xffff)
                {
                    appendUnicodeEscape (out, static_cast<int> (codePoint));
                }
                else
                {
                    // For example, U+10000 gives offset 0, so the units are 0xD800 and 0xDC00; the
                    // high unit holds the upper ten bits of the offset.
                    const auto offset = codePoint - 0x10000;
                    appendUnicodeEscape (out, static_cast<int> (0xd800 + (offset >> 10)));
                    // The low ten bits of codePoint equal those of offset, because 0x10000 has
                    // none set.
                    appendUnicodeEscape (out, static_cast<int> (0xdc00 | (codePoint & 0x3ff)));
                }
                break;
        }
    }

    return out;
}

std::vector<std::byte> utf8Bytes (const juce::String& text)
{
    const auto size = text.getNumBytesAsUTF8();
    std::vector<std::byte> bytes (size);

    // memcpy is skipped for empty text, which gives an empty vector.
    if (size > 0)
        std::memcpy (bytes.data(), text.toRawUTF8(), size);

    return bytes;
}

juce::String assetNameForPath (const juce::String& path)
{
    if (path.isEmpty() || path == "/")
        return "index.html";

    const auto name = path.fromLastOccurrenceOf ("/", false, false);
    // When the path has no "/", fromLastOccurrenceOf returns it whole, so "app.js" stays "app.js".
    return name == "favicon.ico" ? juce::String ("brevant-logo.svg") : name;
}

std::vector<std::byte> bytesOf (const AssetBytes& asset)
{
    // Copies exactly asset.size bytes; a size of 0 gives an empty vector.
    const auto* first = reinterpret_cast<const std::byte*> (asset.data);
    return { first, first + asset.size };
}

std::optional<AssetBytes> findAsset (const AssetTable& table, const juce::String& fileName)
{
    for (int i = 0; i < table.size; ++i)
    {
        // Compared as a juce::String against a C string, so the match is case-sensitive.
        if (fileName != table.fileNames[i])
            continue;

        AssetBytes asset;
        // The lookup writes the byte count into asset.size through its reference parameter.
        asset.data = table.getNamedResource (table.resourceNames[i], asset.size);

        // A matching name without data ends the search; later entries with the same file name are
        // not tried.
        if (asset.data == nullptr)
            return std::nullopt;

        return asset;
    }

    return std::nullopt;
}

} // namespace webhost
