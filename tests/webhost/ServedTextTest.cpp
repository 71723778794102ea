#include "ServedText.h"
#include "WebHostHelpers.h"

#include <gtest/gtest.h>

namespace
{
using webhost::NonAsciiForm;

//==============================================================================
TEST (EscapeNonAscii, EveryCodePointAbove127InEachForm)
{
    const struct
    {
        juce::juce_wchar codePoint;
        const char* hex;
        const char* decimal;
        const char* script;
    } cases[] {
        { 0x80,    "&#x80;",    "&#128;",    "\\u0080" },
        { 0xb7,    "&#xb7;",    "&#183;",    "\\u00b7" },
        { 0xe9,    "&#xe9;",    "&#233;",    "\\u00e9" },
        { 0x2013,  "&#x2013;",  "&#8211;",   "\\u2013" },
        { 0x2212,  "&#x2212;",  "&#8722;",   "\\u2212" },
        { 0x266f,  "&#x266f;",  "&#9839;",   "\\u266f" },
        { 0xffff,  "&#xffff;",  "&#65535;",  "\\uffff" },
        { 0x10000, "&#x10000;", "&#65536;",  "\\ud800\\udc00" }, // a surrogate pair only in scripts
        { 0x1f600, "&#x1f600;", "&#128512;", "\\ud83d\\ude00" },
        { 0x10ffff, "&#x10ffff;", "&#1114111;", "\\udbff\\udfff" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String::toHexString ((int) c.codePoint));
        const auto text = juce::String ("a") + juce::String::charToString (c.codePoint) + "z";
        EXPECT_EQ (webhost::escapeNonAscii (text, NonAsciiForm::hexReferences), juce::String ("a") + c.hex + "z");
        EXPECT_EQ (webhost::escapeNonAscii (text, NonAsciiForm::decimalReferences), juce::String ("a") + c.decimal + "z");
        EXPECT_EQ (webhost::escapeNonAscii (text, NonAsciiForm::scriptUnits), juce::String ("a") + c.script + "z");
    }
}

TEST (EscapeNonAscii, AsciiPassesUnchangedAndTheResultIsAscii)
{
    juce::String ascii;
    for (juce::juce_wchar c = 1; c <= 127; ++c)
        ascii += c;

    const auto mixed = juce::String::fromUTF8 ("\xe2\x88\x92" "14 LUFS \xc2\xb7 caf\xc3\xa9 \xf0\x9f\x98\x80");

    for (auto form : { NonAsciiForm::hexReferences, NonAsciiForm::decimalReferences, NonAsciiForm::scriptUnits })
    {
        EXPECT_EQ (webhost::escapeNonAscii (ascii, form), ascii);
        EXPECT_EQ (webhost::escapeNonAscii ({}, form), juce::String());

        for (auto b : webhost::utf8Bytes (webhost::escapeNonAscii (mixed, form)))
            EXPECT_LT ((int) b, 128);
    }

    EXPECT_EQ (webhost::escapeNonAscii (mixed, NonAsciiForm::decimalReferences), "&#8722;14 LUFS &#183; caf&#233; &#128512;");
}

//==============================================================================
TEST (Utf8Bytes, AreTheTextsBytesWithoutTerminator)
{
    const auto bytes = webhost::utf8Bytes (juce::String::fromUTF8 ("a\xc3\xa9"));
    ASSERT_EQ (bytes.size(), 3u);
    EXPECT_EQ ((int) bytes[1], 0xc3);
    EXPECT_EQ ((int) bytes[2], 0xa9);
    EXPECT_TRUE (webhost::utf8Bytes ({}).empty());
}

//==============================================================================
namespace table
{
    const char* resourceNames[] { "index_html", "app_js", "missing_js" };
    const char* fileNames[] { "index.html", "app.js", "missing.js" };
    const char indexBytes[] = "<p>";
    const char appBytes[] = "x=1";

    const char* lookup (const char* name, int& size)
    {
        const auto n = juce::String (name);
        size = n == "index_html" ? 3 : (n == "app_js" ? 3 : 0);
        return n == "index_html" ? indexBytes : (n == "app_js" ? appBytes : nullptr);
    }
}

TEST (FindAsset, ExactFileNameInTableOrderAndNothingWithoutData)
{
    const webhost::AssetTable assets { table::resourceNames, table::fileNames, 3, &table::lookup };

    const auto app = webhost::findAsset (assets, "app.js");
    ASSERT_TRUE (app.has_value());
    EXPECT_EQ (app->data, table::appBytes);
    EXPECT_EQ (app->size, 3);

    for (const auto* name : { "App.js", "app.js ", "", "ui/app.js", "missing.js" })
        EXPECT_FALSE (webhost::findAsset (assets, name).has_value()) << name;
}

TEST (AssetNameForPath, RootIsTheDocumentFoldersAreIgnoredTheFaviconIsTheLogo)
{
    const struct { const char* path; const char* name; } cases[] {
        { "/", "index.html" }, { "", "index.html" }, { "/index.html", "index.html" },
        { "/ui/app.js", "app.js" }, { "app.js", "app.js" }, { "/x/y/app.js", "app.js" },
        { "/favicon.ico", "brevant-logo.svg" }, { "/assets/brevant-logo.svg", "brevant-logo.svg" },
        { "/ui/", "" }, { "/FAVICON.ICO", "FAVICON.ICO" }, { "//", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (webhost::assetNameForPath (c.path), c.name) << c.path;
}

//==============================================================================
TEST (MimeTypeForPath, CharsetParameterByDeliverable)
{
    using webhost::MimeCharset;

    const struct { const char* path; const char* text; const char* textAndSvg; const char* none; } cases[] {
        { "index.html", "text/html; charset=utf-8", "text/html; charset=utf-8", "text/html" },
        { "app.js", "text/javascript; charset=utf-8", "text/javascript; charset=utf-8", "text/javascript" },
        { "a.css", "text/css; charset=utf-8", "text/css; charset=utf-8", "text/css" },
        { "brevant-logo.svg", "image/svg+xml", "image/svg+xml; charset=utf-8", "image/svg+xml" },
        { "cover.png", "image/png", "image/png", "image/png" },
        { "a.json", "application/json", "application/json", "application/json" },
        { "favicon.ico", "application/octet-stream", "application/octet-stream", "application/octet-stream" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        EXPECT_EQ (webhost::mimeTypeForPath (c.path, MimeCharset::textTypes), c.text);
        EXPECT_EQ (webhost::mimeTypeForPath (c.path, MimeCharset::textTypesAndSvg), c.textAndSvg);
        EXPECT_EQ (webhost::mimeTypeForPath (c.path, MimeCharset::none), c.none);
    }
}

} // namespace
