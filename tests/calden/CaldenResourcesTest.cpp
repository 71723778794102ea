#include "CaldenResources.h"
#include "LinkOut.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace
{
using Resource = webhost::WebBrowserComponent::Resource;

// Decodes the served bytes as UTF-8 so the tests can search the text.
juce::String textOf (const Resource& r)
{
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (r.data.data()), (int) r.data.size());
}

// Every byte must be 0 to 127, which can only hold if every non-ASCII character was escaped.
bool pureAscii (const Resource& r)
{
    return std::all_of (r.data.begin(), r.data.end(), [] (std::byte b) { return (unsigned) b <= 127; });
}

// Reads a source file relative to the page directory given at build time. A failed read is
// reported with the path and yields an empty vector, which then fails the comparison.
std::vector<std::byte> sourceFile (const char* relative)
{
    juce::MemoryBlock block;
    EXPECT_TRUE (juce::File (BREVANT_CALDEN_PAGE_DIR).getChildFile (relative).loadFileAsData (block)) << relative;
    const auto* first = static_cast<const std::byte*> (block.getData());
    return { first, first + block.getSize() };
}

// Each character is sign-extended through signed char and folded in as h * 31 + c, with
// wrap-around in 32 bits. For example, "ab" gives 97 * 31 + 98 = 3105. The result is reinterpreted
// as signed.
std::int32_t nameHash (const char* name)
{
    std::uint32_t h = 0;
    for (const char* p = name; *p != 0; ++p)
        h = h * 31u + (std::uint32_t) (std::int32_t) (signed char) *p;
    return (std::int32_t) h;
}

//==============================================================================
TEST (CaldenAssetTable, SixFilesInOrderFoundByTheirNameHash)
{
    ASSERT_EQ (BinaryData::namedResourceListSize, 6);
    // Three parallel arrays: stored file names, resource names (hyphens dropped, dot turned into
    // an underscore, so shadow-shades.js becomes shadowshades_js), and source paths, of which the
    // shared ones lie outside the page directory.
    const char* files[] { "index.html", "app.js", "shadow-shades.js", "decorations.js", "brevant-logo.svg", "native-engine.js" };
    const char* resources[] { "index_html", "app_js", "shadowshades_js", "decorations_js", "brevantlogo_svg", "nativeengine_js" };
    // The shared scripts and the plug-ins' logo are the pages' shared files.
    const char* sources[] { "index.html", "ui/app.js", "../shared/ui/shadow-shades.js", "../shared/ui/decorations.js",
                            "../shared/assets/brevant-logo.svg", "ui/native-engine.js" };

    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (files[i]);
        EXPECT_STREQ (BinaryData::originalFilenames[i], files[i]);
        EXPECT_STREQ (BinaryData::namedResourceList[i], resources[i]);

        // Starts at -1 so that a lookup which never writes the size cannot pass by accident.
        int size = -1;
        const auto* data = reinterpret_cast<const std::byte*> (BinaryData::getNamedResource (resources[i], size));
        ASSERT_NE (data, nullptr);
        EXPECT_EQ (std::vector<std::byte> (data, data + size), sourceFile (sources[i]));

        // Each name's hash must differ from the hashes of all the names before it, so the six are
        // pairwise distinct.
        for (int k = 0; k < i; ++k)
            EXPECT_NE (nameHash (resources[i]), nameHash (resources[k]));
    }

    EXPECT_EQ (nameHash ("index_html"), 746801912);

    int size = -1;
    // Lookups take only the resource names: the original file name, an empty name and null all
    // give null, and a failed lookup sets the size to 0.
    EXPECT_EQ (BinaryData::getNamedResource ("index.html", size), nullptr);
    EXPECT_EQ (size, 0);
    EXPECT_EQ (BinaryData::getNamedResource ("", size), nullptr);
    EXPECT_EQ (BinaryData::getNamedResource (nullptr, size), nullptr);
}

//==============================================================================
TEST (CaldenResources, RootServesTheDocumentWithTheBridgeScriptAndDecimalReferences)
{
    const auto stored = juce::String::fromUTF8 (BinaryData::index_html, BinaryData::index_htmlSize);
    const juce::String previewTag ("<script src=\"engine/demo-engine.js\"></script>");
    // The preview tag must appear exactly once in the stored document, so swapping it out is
    // unambiguous.
    ASSERT_GE (stored.indexOf (previewTag), 0);
    ASSERT_EQ (stored.indexOf (previewTag), stored.lastIndexOf (previewTag));

    // The document is served for the root, for an empty path, and for index.html under any folder.
    for (const auto* path : { "/", "", "/index.html", "/deep/dir/index.html" })
    {
        SCOPED_TRACE (path);
        const auto page = bcp::getPageResource (path);
        ASSERT_TRUE (page.has_value());
        EXPECT_EQ (page->mimeType, "text/html; charset=utf-8");
        EXPECT_TRUE (pureAscii (*page));

        const auto html = textOf (*page);
        EXPECT_FALSE (html.contains ("engine/demo-engine.js"));
        // The bridge script must load before app.js and must be present; the first check alone
        // would also pass if it were absent (-1).
        EXPECT_LT (html.indexOf ("<script src=\"ui/native-engine.js\"></script>"),
                   html.indexOf ("<script src=\"ui/app.js\"></script>"));
        EXPECT_GE (html.indexOf ("<script src=\"ui/native-engine.js\"></script>"), 0);
        EXPECT_TRUE (html.contains ("<span class=\"tv\">&#8722;14 LUFS</span>"));
        // Non-ASCII characters must appear only as decimal references, never in hexadecimal form.
        EXPECT_FALSE (html.contains ("&#x"));
    }
}

TEST (CaldenResources, ExternalLinksPassTheLinkOutRule)
{
    const auto html = textOf (*bcp::getPageResource ("/"));
    juce::StringArray links;

    // Finds each anchor tag in turn, from its "<a " up to the next ">", and takes its href value.
    for (int at = html.indexOf ("<a "); at >= 0; at = html.indexOf (at + 1, "<a "))
    {
        const auto tag = html.substring (at, html.indexOf (at, ">"));
        EXPECT_TRUE (tag.contains (" data-ext")) << tag;
        links.add (tag.fromFirstOccurrenceOf ("href=\"", false, false).upToFirstOccurrenceOf ("\"", false, false));
    }

    // Exactly four external links, every one passing the maker-site rule and one of them going to
    // the /master page.
    ASSERT_EQ (links.size(), 4);
    for (const auto& link : links)
        EXPECT_TRUE (webhost::isMakerSiteAddress (link)) << link;
    EXPECT_TRUE (links.contains (juce::String ("https://") + webhost::makerSiteHost + "/master"));
}

TEST (CaldenResources, ScriptsByFileNameWhateverTheirFolderInUnicodeEscapes)
{
    for (const auto* name : { "app.js", "shadow-shades.js", "decorations.js", "native-engine.js" })
    {
        SCOPED_TRACE (name);
        const auto inUi = bcp::getPageResource (juce::String ("/ui/") + name);
        ASSERT_TRUE (inUi.has_value());
        EXPECT_EQ (inUi->mimeType, "text/javascript; charset=utf-8");
        EXPECT_TRUE (pureAscii (*inUi));

        // The same script bytes are served whatever folder is given, including none.
        for (const auto* folder : { "/", "/x/y/", "" })
        {
            const auto elsewhere = bcp::getPageResource (juce::String (folder) + name);
            ASSERT_TRUE (elsewhere.has_value()) << folder;
            EXPECT_EQ (elsewhere->data, inUi->data) << folder;
        }
    }

    const auto app = textOf (*bcp::getPageResource ("/ui/app.js"));
    EXPECT_TRUE (app.contains ("var MINUS = '\\u2212';"));
    EXPECT_TRUE (app.contains ("\\u266f"));
}

TEST (CaldenResources, LogoAndFaviconAreTheStoredSvgWithCharset)
{
    // The favicon path, with or without a leading slash, serves the same SVG as the logo.
    for (const auto* path : { "/assets/brevant-logo.svg", "/favicon.ico", "favicon.ico", "/brevant-logo.svg" })
    {
        SCOPED_TRACE (path);
        const auto logo = bcp::getPageResource (path);
        ASSERT_TRUE (logo.has_value());
        EXPECT_EQ (logo->mimeType, "image/svg+xml; charset=utf-8");
        EXPECT_EQ (logo->data, sourceFile ("../shared/assets/brevant-logo.svg"));
    }
}

TEST (CaldenResources, NamesOutsideTheTableAreNotFound)
{
    // Lookups are case-sensitive and exact: a trailing slash, a folder alone, the preview script
    // or a file not in the table are all not found.
    for (const auto* path : { "/ui/style.css", "/ui/", "/INDEX.HTML", "INDEX.HTML", "/ui/App.js", "/engine/demo-engine.js",
                              "engine/demo-engine.js", "/index.htm", "/favicon.ICO", "/ui/app.js/" })
        EXPECT_FALSE (bcp::getPageResource (path).has_value()) << path;
}

TEST (CaldenResources, EscapesDecimalReferencesInMarkupAndSurrogatePairsInScripts)
{
    // Three non-ASCII characters: two take two or three UTF-8 bytes, and the one between b and c
    // takes four.
    const auto text = juce::String::fromUTF8 ("a\xe2\x88\x92" "b\xf0\x9f\x98\x80" "c\xc3\xa9");
    // Markup gets one decimal reference per code point, so the four-byte character becomes a
    // single &#128512;.
    EXPECT_EQ (bcp::escapeNonAscii (text, false), "a&#8722;b&#128512;c&#233;");
    EXPECT_EQ (bcp::escapeNonAscii (text, true), "a\\u2212b\\ud83d\\ude00c\\u00e9");
    EXPECT_EQ (bcp::escapeNonAscii ("plain <ascii>", false), "plain <ascii>");
}

} // namespace
