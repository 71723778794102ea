#include "PageResources.h"

#include "ServedText.h"
#include "WebHostHelpers.h"

#include <BinaryData.h>

namespace btp
{

std::optional<webhost::WebBrowserComponent::Resource> getPageResource (const juce::String& path)
{
    static const webhost::AssetTable table { BinaryData::namedResourceList, BinaryData::originalFilenames,
                                             BinaryData::namedResourceListSize, &BinaryData::getNamedResource };

    const auto name = webhost::assetNameForPath (path);
    const auto asset = webhost::findAsset (table, name);

    if (! asset.has_value())
        return std::nullopt;

    webhost::WebBrowserComponent::Resource resource;
    // The page declares UTF-8 itself; no type carries the charset parameter.
    resource.mimeType = webhost::mimeTypeForPath (name, webhost::MimeCharset::none);

    if (name == "index.html")
    {
        // The stored page names the browser-preview engine; in the plug-in the bridge script is the
        // engine. The analysis tag's line stays, empty.
        const auto html = juce::String::fromUTF8 (asset->data, asset->size)
                              .replace ("<script src=\"engine/analysis.js\"></script>", {})
                              .replace ("<script src=\"engine/audio-engine.js\"></script>",
                                        "<script src=\"ui/native-engine.js\"></script>");
        resource.data = webhost::utf8Bytes (html);
    }
    else
    {
        resource.data = webhost::bytesOf (*asset);
    }

    return resource;
}

} // namespace btp
