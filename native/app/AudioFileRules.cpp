#include "AudioFileRules.h"

#include <sys/stat.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace sorapp
{
namespace
{
    // One table serves the audio test and the label, so the two can never disagree.
    constexpr std::array<std::pair<const char*, const char*>, 12> formatTable { {
        { "wav", "WAV" }, { "wave", "WAV" },
        { "aif", "AIFF" }, { "aiff", "AIFF" }, { "aifc", "AIFF" },
        { "mp3", "MP3" }, { "flac", "FLAC" },
        { "m4a", "M4A" }, { "mp4", "M4A" },
        { "aac", "AAC" }, { "ogg", "OGG" }, { "caf", "CAF" },
    } };

    const char* labelForExtension (std::string_view lowerExtension)
    {
        for (const auto& [extension, label] : formatTable)
            if (lowerExtension == extension)
                return label;

        return nullptr;
    }

    /** The path's bytes; never decoded. */
    std::string_view bytesOf (const juce::String& path)
    {
        return path.toRawUTF8();
    }

    std::string_view fileNameOf (std::string_view path)
    {
        const auto slash = path.rfind ('/');
        return slash == std::string_view::npos ? path : path.substr (slash + 1);
    }

    std::string asciiCase (std::string_view text, bool upper)
    {
        std::string out (text);

        for (auto& c : out)
            if (upper ? (c >= 'a' && c <= 'z') : (c >= 'A' && c <= 'Z'))
                c = static_cast<char> (c ^ 0x20);

        return out;
    }

    std::string lowerExtensionOf (const juce::File& file)
    {
        const auto name = fileNameOf (bytesOf (file.getFullPathName()));
        const auto dot = name.rfind ('.');
        return dot == std::string_view::npos ? std::string() : asciiCase (name.substr (dot + 1), false);
    }

    /** Length of the valid UTF-8 sequence at the start of text, or 0 when there is none. */
    std::size_t validSequenceLength (const unsigned char* text, std::size_t available)
    {
        const auto lead = text[0];

        if (lead < 0x80)
            return 1;

        const std::size_t length = lead >= 0xc2 && lead <= 0xdf ? 2 : lead >= 0xe0 && lead <= 0xef ? 3
                                 : lead >= 0xf0 && lead <= 0xf4 ? 4 : 0;

        if (length == 0 || length > available)
            return 0;

        for (std::size_t i = 1; i < length; ++i)
            if ((text[i] & 0xc0) != 0x80)
                return 0;

        // Overlong forms, surrogates and code points past U+10FFFF.
        if ((lead == 0xe0 && text[1] < 0xa0) || (lead == 0xed && text[1] > 0x9f)
            || (lead == 0xf0 && text[1] < 0x90) || (lead == 0xf4 && text[1] > 0x8f))
            return 0;

        return length;
    }
}

juce::String displayText (const char* bytes, std::size_t numBytes)
{
    static constexpr char replacement[] = "\xef\xbf\xbd"; // U+FFFD
    std::string out;
    out.reserve (numBytes);
    const auto* text = reinterpret_cast<const unsigned char*> (bytes);

    for (std::size_t i = 0; i < numBytes;)
    {
        if (const auto length = validSequenceLength (text + i, numBytes - i); length > 0)
        {
            out.append (bytes + i, length);
            i += length;
        }
        else
        {
            out += replacement;
            ++i;
        }
    }

    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

bool juceCanHoldPath (const char* bytes)
{
    return juce::CharPointer_UTF8::getBytesRequiredFor (juce::CharPointer_UTF8 (bytes)) == std::strlen (bytes);
}

juce::String extensionOf (const juce::File& file)
{
    const auto extension = lowerExtensionOf (file);
    return displayText (extension.data(), extension.size());
}

bool isAudioFile (const juce::File& file)
{
    return labelForExtension (lowerExtensionOf (file)) != nullptr;
}

juce::String formatLabelFor (const juce::File& file)
{
    const auto extension = lowerExtensionOf (file);

    if (const auto* label = labelForExtension (extension))
        return label;

    const auto upper = asciiCase (extension, true);
    return displayText (upper.data(), upper.size());
}

juce::String titleFor (const juce::File& file)
{
    const auto name = fileNameOf (bytesOf (file.getFullPathName()));
    const auto dot = name.rfind ('.');
    const auto title = dot != std::string_view::npos && dot > 0 ? name.substr (0, dot) : name;
    return displayText (title.data(), title.size());
}

juce::String displayNameFor (const juce::File& file)
{
    const auto name = fileNameOf (bytesOf (file.getFullPathName()));
    return displayText (name.data(), name.size());
}

bool isRegularFile (const juce::File& file)
{
    const auto path = file.getFullPathName();

    if (path.isEmpty())
        return false;

    struct stat info {};
    return ::stat (path.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

} // namespace sorapp
