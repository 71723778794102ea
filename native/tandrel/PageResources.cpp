#include "PageResources.h"

#include "WebHostHelpers.h"

#include <BinaryData.h>

namespace btp
{
namespace
{
    using Resource = webhost::WebBrowserComponent::Resource;

    // The stored page names the browser-preview engine; in the plug-in the bridge script is the engine.
    const juce::String previewAnalysisTag ("<script src=\"engine/analysis.js\"></script>");
    const juce::String previewEngineTag ("<script src=\"engine/audio-engine.js\"></script>");
    const juce::String nativeEngineTag ("<script src=\"ui/native-engine.js\"></script>");

    /** The shared suffix rule, without the charset parameter: the page declares UTF-8 itself. */
    juce::String mimeTypeWithoutCharset (const juce::String& name)
    {
        return webhost::mimeTypeForPath (name).upToFirstOccurrenceOf (";", false, false);
    }

    const char* resourceNameFor (const juce::String& fileName)
    {
        for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
            if (fileName == BinaryData::originalFilenames[i])
                return BinaryData::namedResourceList[i];

        return nullptr;
    }
}

std::optional<webhost::WebBrowserComponent::Resource> getPageResource (const juce::String& path)
{
    const auto request = (path.isEmpty() || path == "/") ? juce::String ("/index.html") : path;
    auto name = request.fromLastOccurrenceOf ("/", false, false);

    if (name == "favicon.ico")
        name = "brevant-logo.svg";

    const auto* resourceName = resourceNameFor (name);

    if (resourceName == nullptr)
        return std::nullopt;

    int size = 0;
    const auto* data = BinaryData::getNamedResource (resourceName, size);

    if (data == nullptr)
        return std::nullopt;

    Resource resource;
    resource.mimeType = mimeTypeWithoutCharset (name);

    if (name == "index.html")
    {
        const auto html = juce::String::fromUTF8 (data, size)
                              .replace (previewAnalysisTag, {})
                              .replace (previewEngineTag, nativeEngineTag);
        const auto* utf8 = reinterpret_cast<const std::byte*> (html.toRawUTF8());
        resource.data.assign (utf8, utf8 + html.getNumBytesAsUTF8());
    }
    else
    {
        const auto* first = reinterpret_cast<const std::byte*> (data);
        resource.data.assign (first, first + size);
    }

    return resource;
}

} // namespace btp
