#include "PageText.h"

#include "WebHostHelpers.h"

#include <BinaryData.h>

namespace sorapp
{

juce::String editIndexHtmlScripts (const juce::String& html)
{
    return html.replace ("<script src=\"../Brevant%20TANDREL/engine/analysis.js\"></script>", {})
               .replace ("<script src=\"engine/sor-metrics.js\"></script>", {})
               .replace ("<script src=\"engine/web-engine.js\"></script>",
                         "<script src=\"ui/native-engine.js\"></script>");
}

const webhost::AssetTable& pageAssetTable()
{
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
    resource.mimeType = webhost::mimeTypeForPath (name);

    if (name == "index.html")
    {
        const auto html = juce::String::fromUTF8 (asset->data, asset->size);
        resource.data = webhost::utf8Bytes (webhost::escapeNonAscii (editIndexHtmlScripts (html), webhost::NonAsciiForm::hexReferences));
    }
    else if (name.endsWith (".js"))
    {
        const auto script = juce::String::fromUTF8 (asset->data, asset->size);
        resource.data = webhost::utf8Bytes (webhost::escapeNonAscii (script, webhost::NonAsciiForm::scriptUnits));
    }
    else
    {
        resource.data = webhost::bytesOf (*asset);
    }

    return resource;
}

} // namespace sorapp
