#include "PageText.h"

#include "ServedText.h"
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

std::optional<webhost::WebBrowserComponent::Resource> getPageResource (const juce::String& path)
{
    static const webhost::AssetTable table { BinaryData::namedResourceList, BinaryData::originalFilenames,
                                             BinaryData::namedResourceListSize, &BinaryData::getNamedResource };

    auto name = (path.isEmpty() || path == "/") ? juce::String ("index.html")
                                                : path.fromLastOccurrenceOf ("/", false, false);

    if (name == "favicon.ico")
        name = "brevant-logo.svg";

    const auto asset = webhost::findAsset (table, name);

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
        const auto* first = reinterpret_cast<const std::byte*> (asset->data);
        resource.data.assign (first, first + asset->size);
    }

    return resource;
}

} // namespace sorapp
