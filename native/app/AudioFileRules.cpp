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

namespace
{
    /** How many continuation bytes JUCE takes a byte to announce (and steps over with it). */
    std::size_t announcedBy (unsigned char lead)
    {
        return lead < 0xc0 ? 0 : (lead & 0x20) == 0 ? 1 : (lead & 0x10) == 0 ? 2 : 3;
    }

    /** True when JUCE would step through the text unlike it decodes it, or decode a byte as
        another character: it steps over a byte from 0xc0 up together with the continuation bytes
        that byte announces, whatever they are (past the end, when the text ends first), but
        decodes it alone when they are not continuation bytes (a Latin-1 "\xe9" before ASCII); and
        it decodes a lone continuation byte as the ASCII character of its low seven bits ("\xaf"
        as "/"). */
    bool juceMisreads (std::string_view bytes)
    {
        for (std::size_t i = 0; i < bytes.size(); ++i)
        {
            const auto lead = static_cast<unsigned char> (bytes[i]);

            if (lead < 0x80)
                continue;

            if (lead < 0xc0)
                return true;

            const auto announced = announcedBy (lead);

            for (std::size_t k = 1; k <= announced; ++k)
                if (i + k >= bytes.size() || (static_cast<unsigned char> (bytes[i + k]) & 0xc0) != 0x80)
                    return true;

            i += announced;
        }

        return false;
    }

    /** The ASCII character JUCE may read at this byte on a misread text (a lone continuation byte
        reads as its low seven bits), or 0 for a byte that never reads as ASCII. */
    char asciiReadAt (char byte)
    {
        const auto b = static_cast<unsigned char> (byte);
        return b < 0x80 ? byte : b < 0xc0 ? static_cast<char> (b & 0x7f) : 0;
    }

    /** True when a byte from 0xc0 up announces more continuation bytes than the text has left:
        JUCE steps over them, and over the text's end with them. */
    bool leadRunsPastEnd (std::string_view bytes)
    {
        for (std::size_t i = bytes.size() >= 3 ? bytes.size() - 3 : 0; i < bytes.size(); ++i)
        {
            const auto announced = announcedBy (static_cast<unsigned char> (bytes[i]));

            if (announced > 0 && i + announced >= bytes.size())
                return true;
        }

        return false;
    }

    /** True when JUCE's File would rewrite the path: a "./" or "//" it resolves or collapses, a
        trailing "/" it drops, counting every byte as what JUCE may read it as. */
    bool fileWouldRewrite (std::string_view bytes)
    {
        for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
        {
            const auto c = asciiReadAt (bytes[i]);

            if ((c == '.' || c == '/') && asciiReadAt (bytes[i + 1]) == '/')
                return true;
        }

        return ! bytes.empty() && asciiReadAt (bytes.back()) == '/';
    }
}

bool juceCanHoldPath (const char* bytes)
{
    const std::string_view path (bytes);

    if (juce::CharPointer_UTF8::getBytesRequiredFor (juce::CharPointer_UTF8 (bytes)) != path.size())
        return false;

    // On a text JUCE misreads, the clean-ups File makes of a path measure it one way and copy it
    // another: the doubled-"/" loop never ends, the "./" resolution copies a negative length, a
    // trailing "/" is dropped past the end. A name that is not UTF-8 is held only where File
    // leaves it as it is.
    return ! leadRunsPastEnd (path) && ! (juceMisreads (path) && fileWouldRewrite (path));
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
