#pragma once

#include "ServedText.h"
#include "WebBrowserComponent.h"

#include <optional>

namespace sorapp
{

/**
    Adapts the stored index.html to the desktop application: removes the two script tags of the
    browser preview and swaps the preview engine's tag for the native bridge script's. The line
    breaks around removed tags stay. Any thread; allocates the result.
*/
juce::String editIndexHtmlScripts (const juce::String& html);

/**
    One of the page's own files as the view serves it: the root ("/" or empty) is index.html; any
    other path names the file after its last "/" (folders are ignored), "favicon.ico" the logo.
    index.html comes with its script tags edited (editIndexHtmlScripts) and scripts and markup
    pure ASCII (hexadecimal references in markup, \u units in scripts); the logo byte for byte.
    Nothing for a name outside the asset table (matched case-sensitively). File heads
    ("/__head/...") are the component's. Any thread; allocates.
*/
std::optional<webhost::WebBrowserComponent::Resource> getPageResource (const juce::String& path);

/** The embedded Sorlin page. */
const webhost::AssetTable& pageAssetTable();

} // namespace sorapp
