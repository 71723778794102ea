#pragma once

#include "ServedText.h"
#include "WebBrowserComponent.h"

#include <optional>

namespace bcp
{

/**
    Makes the loudness meter's served text pure ASCII: code points up to 127 pass unchanged; in
    scripts (forScript true) every other code point becomes its UTF-16 units as "\uXXXX" escapes
    (U+2212 is \u2212, U+1F600 is \ud83d\ude00); in markup a decimal character reference per code
    point (U+2212 is &#8722;, U+1F600 is &#128512;). Any thread; allocates the result.
*/
juce::String escapeNonAscii (const juce::String& text, bool forScript);

/**
    The editor's page resource for a request path, served from the embedded Calden page:
    - "/" and the empty path are index.html; any other path names the file after its last "/"
      (folders are ignored: /ui/app.js, /app.js and /x/y/app.js are all app.js); "favicon.ico"
      is the logo;
    - the file name must equal one of the table's ("index.html", "app.js", "brevant-logo.svg",
      "native-engine.js") exactly, case included; anything else (INDEX.HTML, /ui/, style sheets,
      the preview engine engine/demo-engine.js) is not found;
    - index.html has the preview engine's script tag swapped for the bridge script's, and it and
      the scripts are escaped with escapeNonAscii (markup form for index.html); the logo is its
      stored bytes;
    - the MIME type by the name's suffix, with "; charset=utf-8" on the text types and on ".svg".
    The editor's getResource member forwards to this. Decodes and escapes anew on every call; no
    cache, no lock. Message thread (any thread is safe); allocates.
*/
std::optional<webhost::WebBrowserComponent::Resource> getPageResource (const juce::String& path);

/** The embedded Calden page: "index.html", "app.js", "brevant-logo.svg", "native-engine.js". */
const webhost::AssetTable& pageAssetTable();

} // namespace bcp
