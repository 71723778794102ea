#pragma once

#include "WebBrowserComponent.h"

#include <optional>

namespace btp
{

/**
    Serves the Tandrel page from its embedded asset table: the answer to one request of the editor's
    web view (the editor's resource provider forwards every request path here).

    The file is the last component of the path ("/" and "" mean index.html; "/ui/app.js" and
    "/app.js" both name app.js), favicon.ico is the logo, and names compare exactly, case included.
    index.html comes with its two browser-preview script tags edited: the analysis one removed (its
    line stays, empty) and the audio-engine one replaced by the native engine bridge's tag. Every
    other file, and every character, is served as stored: UTF-8, unescaped. MIME types carry no
    charset parameter ("text/html", "text/javascript", "image/svg+xml", ...).

    Returns nothing (not found) for a name outside the table, such as the preview scripts themselves
    or the empty name after a trailing "/". Any thread: reads only the constant table; allocates the
    answer.
*/
std::optional<webhost::WebBrowserComponent::Resource> getPageResource (const juce::String& path);

} // namespace btp
