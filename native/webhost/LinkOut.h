#pragma once

#include <juce_core/juce_core.h>

namespace webhost
{

/** The host of the maker's web site, the only site the page may open in the user's browser. The
    page's own links (web/sorlin/index.html) point at it. */
inline constexpr const char* makerSiteHost = "brevant.example";

/**
    True when the address may be opened in the user's browser: the secure scheme "https://" in lower
    case, then exactly makerSiteHost or "www." followed by it, then the end of the text or one of
    "/", "?", "#". So no user info ("host@elsewhere"), no port, no longer host name
    ("host.elsewhere.example"). The rest must be printable ASCII without spaces, because the opener
    hands the text on to programs that may split it at white space.
    Any thread; allocates only for the text's UTF-8 copy.
*/
bool isMakerSiteAddress (const juce::String& address);

} // namespace webhost
