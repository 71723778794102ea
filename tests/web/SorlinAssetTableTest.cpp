// The application's embedded page: eight entries in a fixed order, found by name hash, holding the
// current bytes of each page file (the shadow and decoration scripts are the pages' shared files).

#include <BinaryData.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
struct Entry
{
    const char* resourceName;
    const char* fileName;
    const char* sourcePath;
};

constexpr Entry entries[] = {
    { "index_html", "index.html", "index.html" },
    { "app_js", "app.js", "ui/app.js" },
    { "shadowshades_js", "shadow-shades.js", "../shared/ui/shadow-shades.js" },
    { "decorations_js", "decorations.js", "../shared/ui/decorations.js" },
    { "report_js", "report.js", "ui/report.js" },
    { "artwork_js", "artwork.js", "ui/artwork.js" },
    { "brevantlogo_svg", "brevant-logo.svg", "assets/brevant-logo.svg" },
    { "nativeengine_js", "native-engine.js", "ui/native-engine.js" },
};

std::string readSource (const char* relative)
{
    std::ifstream in (std::string (BREVANT_SORLIN_PAGE_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}
} // namespace

TEST (SorlinAssetTable, ListsTheEightPageFilesInOrderWithTheirCurrentBytes)
{
    ASSERT_EQ (BinaryData::namedResourceListSize, 8);

    for (int i = 0; i < 8; ++i)
    {
        const auto& e = entries[i];
        SCOPED_TRACE (e.fileName);
        EXPECT_STREQ (BinaryData::namedResourceList[i], e.resourceName);
        EXPECT_STREQ (BinaryData::originalFilenames[i], e.fileName);
        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (e.resourceName), e.fileName);

        int size = -1;
        const char* data = BinaryData::getNamedResource (e.resourceName, size);
        ASSERT_NE (data, nullptr);
        const auto onDisk = readSource (e.sourcePath);
        ASSERT_FALSE (onDisk.empty());
        EXPECT_EQ (std::string (data, static_cast<std::size_t> (size)), onDisk);
        EXPECT_EQ (data[size], '\0') << "text resources end with a zero byte";
    }
}

TEST (SorlinAssetTable, RejectsNamesThatHashToNoEntry)
{
    for (const char* name : { "", "index.html", "INDEX_HTML", "index_htm", "app_js ", "favicon_ico", "brevant-logo_svg" })
    {
        SCOPED_TRACE (name);
        int size = 123;
        EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr);
        EXPECT_EQ (size, 0);
        EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (name), nullptr);
    }

    int size = 123;
    EXPECT_EQ (BinaryData::getNamedResource (nullptr, size), nullptr);
    EXPECT_EQ (size, 0);
}

TEST (SorlinAssetTable, ComparesTheHashOnly)
{
    // Raising one character by 1 and lowering the next by 31 keeps h = h * 31 + byte unchanged:
    // the table answers with index_html, as the binary-data convention it follows does.
    int size = 0;
    const char* data = BinaryData::getNamedResource ("index_htnM", size);
    EXPECT_EQ (data, BinaryData::index_html);
    EXPECT_EQ (size, BinaryData::index_htmlSize);

    // Bytes above 127 count as negative values: "\xff" is -1, so "a\xff" hashes like 31 * 97 - 1,
    // which no entry has.
    EXPECT_EQ (BinaryData::getNamedResource ("a\xff", size), nullptr);
}
