#pragma once

#include "ServedText.h"
#include "WebBrowserComponent.h"

#include <functional>

namespace servedpage
{

using Provider = std::function<std::optional<webhost::WebBrowserComponent::Resource> (const juce::String& path)>;

/**
    The body of a page's served-page program: asks the deliverable's own resource provider for "/",
    "", "/favicon.ico" and every path given on the command line, and writes what it answers into a
    folder for the browser tests to serve (tests/web/support/served-page.js):

        <program> <folder> <request path>...

    The folder gets one file per found answer (its bytes) and manifest.json:
        { "page": name, "resources": [ { "path", "file", "mimeType", "size" } ... ],
          "notFound": [ path ... ] }

    Fails (exit code 1, with a message) when a file of the asset table is reached by no requested
    path, so a page file added to the table but not to the request list cannot go unserved.
*/
int writeServedPage (int argc, char** argv, const juce::String& pageName, const Provider& provider,
                     const webhost::AssetTable& table);

} // namespace servedpage
