#pragma once

#include "WebBrowserComponent.h"

namespace webhost
{

/** The opaque ARGB colour behind every page: the component's own paint, the browser's background
    before the page draws, and the pages' body background "#dcd7cf". */
static constexpr juce::uint32 pageBackgroundArgb = 0xffdcd7cf;

/** pageBackgroundArgb as a juce::Colour. Allocates nothing. */
inline juce::Colour pageBackgroundColour() noexcept { return juce::Colour (pageBackgroundArgb); }

/** The per-edition browser profile folder: the user's data home ($XDG_DATA_HOME when it is an
    absolute path, else ~/.local/share), then "Brevant", "WebView2" and the edition word
    ("Sorlin", "Tandrel" or "Calden"). The folder is not created here.

    Returns an empty File when no data home can be named (no usable $XDG_DATA_HOME or home
    folder): the browser then keeps its storage in memory for the session rather than in a folder
    at the file-system root. Any thread; allocates. */
juce::File userDataFolderForEdition (const juce::String& editionWord);

/** A copy of base with the backend set to Backend::webview2 and the profile options replaced by:
    the edition's user-data folder (userDataFolderForEdition), then the background colour, then the
    status bar disabled. Everything else in base (native integration, keep-page-loaded, resource
    provider, native functions, event listeners, user scripts) passes through unchanged.
    Message thread, while the host builds its view; allocates. */
WebBrowserComponent::Options makeWebViewOptions (const WebBrowserComponent::Options& base,
                                                 const juce::String& editionWord,
                                                 juce::Colour background);

/** The body of every host component's paint: fills it with pageBackgroundArgb. Message thread. */
void paintHostBackground (juce::Graphics& g);

/** Turns a member function of owner into a native function. The result forwards each call to
    exactly that member with the arguments and the completion unchanged, and never answers on its
    own: the member answers, now or later. owner is not checked for life: it must own the view that
    holds the function. Message thread; the returned callable holds two pointers. */
template <typename Owner>
WebBrowserComponent::NativeFunction bindNativeFunction (
    Owner* owner,
    void (Owner::*member) (const juce::Array<juce::var>&, WebBrowserComponent::NativeFunctionCompletion))
{
    jassert (owner != nullptr && member != nullptr);

    return [owner, member] (const juce::Array<juce::var>& args,
                            WebBrowserComponent::NativeFunctionCompletion completion)
    {
        WebBrowserComponent::NativeFunctionCompletion forwarded = std::move (completion);
        (owner->*member) (args, std::move (forwarded));
    };
}

/** Appends "\u" and codeUnit in lower-case hexadecimal, padded with "0" to at least four digits
    (0xe9 appends \u00e9). Pass UTF-16 code units only: a code point above U+FFFF goes in as its
    surrogate pair, high unit first (U+1F600 is \ud83d then \ude00). Any thread; may allocate. */
void appendUnicodeEscape (juce::String& text, int codeUnit);

/** Which served types carry "; charset=utf-8": each deliverable's provider picks one. */
enum class MimeCharset
{
    textTypes,       ///< ".html", ".js", ".css" (the application)
    textTypesAndSvg, ///< those and ".svg" (the loudness meter)
    none             ///< no type (the reference plug-in)
};

/** The MIME type of a served file by a case-sensitive suffix test, first match wins: ".html"
    "text/html", ".js" "text/javascript", ".css" "text/css", ".svg" "image/svg+xml", ".png"
    "image/png", ".json" "application/json", anything else "application/octet-stream"; the types
    that charset names get "; charset=utf-8". Any thread; allocates the result. */
juce::String mimeTypeForPath (const juce::String& path, MimeCharset charset = MimeCharset::textTypes);

} // namespace webhost
