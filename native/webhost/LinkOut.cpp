#include "LinkOut.h"

#include <string_view>

namespace webhost
{

bool isMakerSiteAddress (const juce::String& address)
{
    const auto utf8 = address.toStdString();
    std::string_view rest (utf8);

    constexpr std::string_view scheme ("https://");
    if (! rest.starts_with (scheme))
        return false;
    rest.remove_prefix (scheme.size());

    const std::string_view host (makerSiteHost);
    constexpr std::string_view www ("www.");
    if (rest.starts_with (www) && rest.substr (www.size()).starts_with (host))
        rest.remove_prefix (www.size() + host.size());
    else if (rest.starts_with (host))
        rest.remove_prefix (host.size());
    else
        return false;

    // The host must end here: anything else would be user info, a port or a longer host name.
    if (! rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#')
        return false;

    for (const char c : rest)
    {
        const auto byte = static_cast<unsigned char> (c);
        if (byte <= 0x20 || byte >= 0x7f)
            return false;
    }

    return true;
}

} // namespace webhost
