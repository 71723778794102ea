#include "WebHostHelpers.h"

#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

namespace webhost
{

namespace
{
    /** An environment value only counts when it is an absolute path: relative or empty values
        would put a browser profile somewhere depending on the current directory. */
    std::optional<juce::File> absolutePathFromEnvironment (const char* name)
    {
        const char* value = std::getenv (name);

        if (value == nullptr || value[0] != '/')
            return std::nullopt;

        return juce::File (juce::String::fromUTF8 (value));
    }

    std::optional<juce::File> homeFolder()
    {
        if (auto home = absolutePathFromEnvironment ("HOME"))
            return home;

        if (const auto* entry = getpwuid (getuid()); entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/')
            return juce::File (juce::String::fromUTF8 (entry->pw_dir));

        return std::nullopt;
    }

    std::optional<juce::File> dataHome()
    {
        if (auto xdg = absolutePathFromEnvironment ("XDG_DATA_HOME"))
            return xdg;

        if (auto home = homeFolder(); home.has_value() && *home != juce::File ("/"))
            return home->getChildFile (".local").getChildFile ("share");

        return std::nullopt;
    }
}

juce::File userDataFolderForEdition (const juce::String& editionWord)
{
    const auto base = dataHome();

    if (! base.has_value())
        return {};

    return base->getChildFile ("Brevant").getChildFile ("WebView2").getChildFile (editionWord);
}

WebBrowserComponent::Options makeWebViewOptions (const WebBrowserComponent::Options& base,
                                                 const juce::String& editionWord,
                                                 juce::Colour background)
{
    const auto profile = WebBrowserComponent::Options::WinWebView2()
                             .withUserDataFolder (userDataFolderForEdition (editionWord))
                             .withBackgroundColour (background)
                             .withStatusBarDisabled();

    return base.withBackend (WebBrowserComponent::Backend::webview2)
               .withWinWebView2Options (profile);
}

void paintHostBackground (juce::Graphics& g)
{
    g.fillAll (pageBackgroundColour());
}

void appendUnicodeEscape (juce::String& text, int codeUnit)
{
    jassert (codeUnit >= 0 && codeUnit <= 0xffff);

    text << "\\u" << juce::String::toHexString (codeUnit).toLowerCase().paddedLeft ('0', 4);
}

juce::String mimeTypeForPath (const juce::String& path, MimeCharset charset)
{
    struct SuffixType { const char* suffix; const char* type; bool text; };

    static constexpr SuffixType table[] {
        { ".html", "text/html",        true },
        { ".js",   "text/javascript",  true },
        { ".css",  "text/css",         true },
        { ".svg",  "image/svg+xml",    false },
        { ".png",  "image/png",        false },
        { ".json", "application/json", false },
    };

    for (const auto& entry : table)
    {
        if (! path.endsWith (entry.suffix))
            continue;

        const bool withCharset = entry.text ? charset != MimeCharset::none
                                            : charset == MimeCharset::textTypesAndSvg && std::strcmp (entry.suffix, ".svg") == 0;
        return withCharset ? juce::String (entry.type) + "; charset=utf-8" : juce::String (entry.type);
    }

    return "application/octet-stream";
}

} // namespace webhost
