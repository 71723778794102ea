// The page's files and the heads of track files, served under the view's resource root.
//
// Page files come from the embedded asset table, adapted for the desktop and made pure ASCII
// (PageText.cpp). A file head ("/__head/<track id>", the first 4 MiB, for the page's cover-art
// reader) is read on a worker so a slow disk never holds up the message thread.

#include "SorlinComponent.h"

#include "PageText.h"
#include "decode/RegularFileInputStream.h"

namespace sorapp
{
namespace
{
    using Resource = webhost::WebBrowserComponent::Resource;
    using Safe = juce::Component::SafePointer<SorlinComponent>;

    const juce::String headPrefix ("/__head/");
    const juce::String octetStream ("application/octet-stream");
}

void SorlinComponent::getResource (const juce::String& requestPath, webhost::WebBrowserComponent::ResourceResponder respond)
{
    if (! requestPath.startsWith (headPrefix))
    {
        respond (getPageResource (requestPath));
        return;
    }

    const auto* track = findTrack (requestPath.substring (headPrefix.length()));

    if (track == nullptr)
    {
        respond (std::nullopt);
        return;
    }

    headReader.addJob ([safe = Safe (this), file = track->path, respond = std::move (respond)]() mutable
    {
        auto head = readFileHead (file);

        // Without the component the view is gone too, and nobody waits for the answer.
        juce::MessageManager::callAsync ([safe, head = std::move (head), respond = std::move (respond)]() mutable
        {
            if (safe != nullptr)
                respond (std::move (head));
        });
    });
}

std::optional<webhost::WebBrowserComponent::Resource> SorlinComponent::readFileHead (const juce::File& file)
{
    // Regular files only: a FIFO put in the file's place would block the reader for ever.
    auto stream = RegularFileInputStream::open (file);

    if (stream == nullptr)
        return std::nullopt;

    const auto size = juce::jmax<juce::int64> (0, stream->getTotalLength());
    std::vector<std::byte> bytes ((size_t) juce::jmin (size, headBytesLimit));

    size_t filled = 0;

    while (filled < bytes.size())
    {
        const auto got = stream->read (bytes.data() + filled, (int) (bytes.size() - filled));

        if (got <= 0)
            break;

        filled += (size_t) got;
    }

    bytes.resize (filled);
    return Resource { std::move (bytes), octetStream };
}

} // namespace sorapp
