/*
 * Serves the embedded page files to the web view. A request path is mapped to an asset name and
 * looked up in the binary-data table. HTML and script assets are decoded from UTF-8, patched and
 * escaped to ASCII, then re-encoded. Every other asset is returned with its stored bytes.
 */
#include "CaldenResources.h"

#include "WebHostHelpers.h"

#include <BinaryData.h>

namespace bcp
{

juce::String escapeNonAscii (const juce::String& text, bool forScript)
{
    return webhost::escapeNonAscii (text, forScript ? webhost::NonAsciiForm::scriptUnits
                                                    : webhost::NonAsciiForm::decimalReferences);
}

const webhost::AssetTable& pageAssetTable()
{
    // A function-local static, built once on first use; C++ makes that first initialisation
    // thread-safe.
    static const webhost::AssetTable table { BinaryData::namedResourceList, BinaryData::originalFilenames,
                                             BinaryData::namedResourceListSize, &BinaryData::getNamedResource };
    return table;
}

std::optional<webhost::WebBrowserComponent::Resource> getPageResource (const juce::String& path)
{
    const auto name = webhost::assetNameForPath (path);
    const auto asset = webhost::findAsset (pageAssetTable(), name);

    if (! asset.has_value())
        return std::nullopt;

    webhost::WebBrowserComponent::Resource resource;
    resource.mimeType = webhost::mimeTypeForPath (name, webhost::MimeCharset::textTypesAndSvg);

    // Only markup and scripts are decoded; the logo and any other asset keep their bytes.
    if (name.endsWith (".html") || name.endsWith (".js"))
    {
        auto text = juce::String::fromUTF8 (asset->data, asset->size);

        // The tag is matched as exact text, so any other spacing or quoting leaves the preview
        // script in place.
        if (name == "index.html")
            text = text.replace ("<script src=\"engine/demo-engine.js\"></script>",
                                 "<script src=\"ui/native-engine.js\"></script>");

        resource.data = webhost::utf8Bytes (escapeNonAscii (text, name.endsWith (".js")));
    }
    else
    {
        resource.data = webhost::bytesOf (*asset);
    }

    return resource;
}

} // namespace bcp
