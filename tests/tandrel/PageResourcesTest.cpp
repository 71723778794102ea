// The reference plug-in's served page: the embedded table, and what each request path answers.
// Expected bytes come from the page's source files, edited here with plain string operations.

#include "tandrel/PageResources.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace
{
// Binary mode keeps every byte as it is on disk, newlines included, so the file compares byte for
// byte with the embedded copy and with the served page.
std::string readSource (const std::string& relative)
{
    std::ifstream in (std::string (BREVANT_WEB_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Copies exactly `size()` bytes rather than reading up to a terminator, so embedded zero bytes and
// UTF-8 sequences survive the comparison.
std::string bytesOf (const webhost::WebBrowserComponent::Resource& r)
{
    return { reinterpret_cast<const char*> (r.data.data()), r.data.size() };
}

// The search resumes just past the inserted text, so text that `to` brings in is never searched
// again; removing a tag (to = "") resumes at the same place.
std::string replaceAll (std::string text, const std::string& from, const std::string& to)
{
    for (auto at = text.find (from); at != std::string::npos; at = text.find (from, at + to.size()))
        text.replace (at, from.size(), to);
    return text;
}

// The served page drops this tag, replaces the next one with the native engine's tag, and keeps
// the rest of the page as stored.
const std::string analysisTag = "<script src=\"engine/analysis.js\"></script>";
const std::string engineTag = "<script src=\"engine/audio-engine.js\"></script>";
const std::string nativeTag = "<script src=\"ui/native-engine.js\"></script>";

// One embedded file: its name in the table, its resource identifier, and its path under the web
// directory.
struct Asset
{
    const char* fileName;
    const char* resourceName;
    const char* source;
};

// The order here is the table's index order, which the first test checks entry by entry.
constexpr Asset assets[] = {
    { "index.html", "index_html", "tandrel/index.html" },
    { "app.js", "app_js", "tandrel/ui/app.js" },
    { "globe-reactive.js", "globereactive_js", "tandrel/ui/globe-reactive.js" },
    { "shadow-shades.js", "shadowshades_js", "shared/ui/shadow-shades.js" },
    { "decorations.js", "decorations_js", "shared/ui/decorations.js" },
    { "brevant-logo.svg", "brevantlogo_svg", "shared/assets/brevant-logo.svg" },
    { "native-engine.js", "nativeengine_js", "tandrel/ui/native-engine.js" },
};
} // namespace

TEST (TandrelPageResources, TableHoldsTheSevenPageFilesInOrderAsTheyAreOnDisk)
{
    // Checked fatally first so that the loop below never indexes past the table's seven entries.
    ASSERT_EQ (BinaryData::namedResourceListSize, 7);

    for (int i = 0; i < 7; ++i)
    {
        SCOPED_TRACE (assets[i].fileName);
        EXPECT_STREQ (BinaryData::originalFilenames[i], assets[i].fileName);
        EXPECT_STREQ (BinaryData::namedResourceList[i], assets[i].resourceName);

        int size = 0;
        // `size` is filled in by the lookup; a null result means the identifier is not in the
        // table, and the test stops for that entry.
        const auto* data = BinaryData::getNamedResource (assets[i].resourceName, size);
        ASSERT_NE (data, nullptr);
        EXPECT_EQ (std::string (data, (size_t) size), readSource (assets[i].source));
    }
}

TEST (TandrelPageResources, RootServesTheStoredPageWithTheNativeEngineInPlaceOfThePreview)
{
    const auto stored = readSource ("tandrel/index.html");
    // The trailing newlines matter: removing the analysis tag leaves an empty line, which the
    // layout checked below relies on.
    ASSERT_NE (stored.find (analysisTag + "\n"), std::string::npos);
    ASSERT_NE (stored.find (engineTag + "\n"), std::string::npos);
    // Without this check, the UTF-8 check below could pass on a page that has no non-ASCII text at
    // all.
    ASSERT_NE (stored.find ("\xc2\xb7"), std::string::npos) << "the page holds non-ASCII text (a middle dot)";

    // The analysis tag goes and leaves its line empty; the engine tag is swapped in place.
    const auto expected = replaceAll (replaceAll (stored, analysisTag, ""), engineTag, nativeTag);

    // The empty path, "/" and "/index.html" must all give the same root page.
    for (const auto* path : { "/", "", "/index.html" })
    {
        SCOPED_TRACE (path);
        const auto page = btp::getPageResource (path);
        ASSERT_TRUE (page.has_value());
        EXPECT_EQ (page->mimeType, "text/html");

        const auto served = bytesOf (*page);
        EXPECT_EQ (served, expected);
        EXPECT_EQ (served.find ("engine/analysis.js"), std::string::npos);
        EXPECT_EQ (served.find ("engine/audio-engine.js"), std::string::npos);
        // The "\n\n" is the emptied analysis line; after it the native engine's tag must come
        // before the page's other scripts, in this order.
        EXPECT_NE (served.find ("\n\n" + nativeTag + "\n<script src=\"ui/globe-reactive.js\"></script>\n"
                                "<script src=\"ui/shadow-shades.js\"></script>\n<script src=\"ui/decorations.js\"></script>\n"
                                "<script src=\"ui/app.js\"></script>\n"),
                   std::string::npos);
        EXPECT_NE (served.find ("WAV \xc2\xb7 AIFF"), std::string::npos) << "UTF-8 bytes kept, not escaped";
    }
}

// `/app.js` is another name for the UI script, and `/favicon.ico` gives the SVG logo with the SVG
// type rather than an icon type.
TEST (TandrelPageResources, OtherFilesAreServedAsStoredWithoutACharset)
{
    struct Case { const char* path; const char* source; const char* mime; };
    const Case cases[] = {
        { "/ui/globe-reactive.js", "tandrel/ui/globe-reactive.js", "text/javascript" },
        { "/ui/shadow-shades.js", "shared/ui/shadow-shades.js", "text/javascript" },
        { "/ui/decorations.js", "shared/ui/decorations.js", "text/javascript" },
        { "/ui/app.js", "tandrel/ui/app.js", "text/javascript" },
        { "/app.js", "tandrel/ui/app.js", "text/javascript" },
        { "/ui/native-engine.js", "tandrel/ui/native-engine.js", "text/javascript" },
        { "/favicon.ico", "shared/assets/brevant-logo.svg", "image/svg+xml" },
        { "/assets/brevant-logo.svg", "shared/assets/brevant-logo.svg", "image/svg+xml" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        const auto r = btp::getPageResource (c.path);
        ASSERT_TRUE (r.has_value());
        EXPECT_EQ (r->mimeType, c.mime);
        EXPECT_EQ (bytesOf (*r), readSource (c.source));
    }
}

TEST (TandrelPageResources, NamesOutsideTheTableAreNotFound)
{
    // Lookups are exact: different case, a trailing slash, a missing letter, the resource
    // identifier or the removed engine scripts all find nothing.
    for (const auto* path : { "/engine/analysis.js", "/engine/audio-engine.js", "/ui/", "/ui/App.js", "/INDEX.html",
                              "/index.htm", "/favicon.ICO", "/ui/app.js/", "/native_engine.js", "/nativeengine_js" })
    {
        SCOPED_TRACE (path);
        EXPECT_FALSE (btp::getPageResource (path).has_value());
    }
}
