#include "CaldenResources.h"

#include "ServedText.h"
#include "WebHostHelpers.h"

#include <BinaryData.h>

namespace bcp
{

juce::String escapeNonAscii (const juce::String& text, bool forScript)
{
    return webhost::escapeNonAscii (text, forScript ? webhost::NonAsciiForm::scriptUnits
                                                    : webhost::NonAsciiForm::decimalReferences);
}

std::optional<webhost::WebBrowserComponent::Resource> getPageResource (const juce::String& path)
{
    static const webhost::AssetTable table { BinaryData::namedResourceList, BinaryData::originalFilenames,
                                             BinaryData::namedResourceListSize, &BinaryData::getNamedResource };

    const auto requested = (path.isEmpty() || path == "/") ? juce::String ("/index.html") : path;
    auto name = requested.fromLastOccurrenceOf ("/", false, false);

    if (name == "favicon.ico")
        name = "brevant-logo.svg";

    const auto asset = webhost::findAsset (table, name);

    if (! asset.has_value())
        return std::nullopt;

    webhost::WebBrowserComponent::Resource resource;
    resource.mimeType = webhost::mimeTypeForPath (name, webhost::MimeCharset::textTypesAndSvg);

    if (name.endsWith (".html") || name.endsWith (".js"))
    {
        auto text = juce::String::fromUTF8 (asset->data, asset->size);

        if (name == "index.html")
            text = text.replace ("<script src=\"engine/demo-engine.js\"></script>",
                                 "<script src=\"ui/native-engine.js\"></script>");

        resource.data = webhost::utf8Bytes (escapeNonAscii (text, name.endsWith (".js")));
    }
    else
    {
        const auto* first = reinterpret_cast<const std::byte*> (asset->data);
        resource.data.assign (first, first + asset->size);
    }

    return resource;
}

} // namespace bcp
