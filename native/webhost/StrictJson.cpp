/*
 * Writes var trees as strict JSON text and admits JSON from outside only after a strict check.
 * append walks a var recursively and dispatches on its type, passing a depth that caps nesting.
 * appendEscaped escapes the UTF-8 bytes of strings, and appendNumber writes doubles with to_chars.
 * parseUntrustedJson checks the byte size and the helper's strict reader before JUCE's parser sees
 * the text.
 */
#include "StrictJson.h"

#include "helper/JsonText.h"

#include <charconv>
#include <cmath>
#include <string>

namespace webhost
{

namespace
{
    void appendEscaped (std::string& out, const juce::String& text)
    {
        static constexpr char hex[] = "0123456789abcdef";
        const char* bytes = text.toRawUTF8();

        out += '"';

        // Walks UTF-8 bytes, not code points; multi-byte sequences other than U+2028 and U+2029
        // are copied through unchanged.
        for (const auto* p = reinterpret_cast<const unsigned char*> (bytes); *p != 0; ++p)
        {
            const auto c = *p;

            if (c == '"')        out += "\\\"";
            else if (c == '\\')  out += "\\\\";
            else if (c < 0x20 || c == 0x7f)
            {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xf];
            }
            // U+2028 and U+2029 are valid in JSON but end a line in older script parsers.
            else if (c == 0xe2 && p[1] == 0x80 && (p[2] == 0xa8 || p[2] == 0xa9))
            {
                out += p[2] == 0xa8 ? "\\u2028" : "\\u2029";
                // Skips the two continuation bytes; the loop's ++p moves past the last one.
                p += 2;
            }
            else
                out += static_cast<char> (c);
        }

        out += '"';
    }

    void appendNumber (std::string& out, double value)
    {
        if (! std::isfinite (value))
        {
            out += "null";
            return;
        }

        char buffer[32];
        // to_chars without a format gives the shortest text that reads back to the same double,
        // such as 0.1 for 0.1.
        const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
        out.append (buffer, result.ptr);
    }

    void append (std::string& out, const juce::var& value, int depth)
    {
        // The top level is depth 0 and each container adds 1, so values at depth 257 are written
        // as null; an object that contains itself yields 256 nested levels and then null.
        if (depth > maxStrictJsonDepth)
        {
            out += "null";
            return;
        }

        if (value.isBool())
            out += static_cast<bool> (value) ? "true" : "false";
        else if (value.isInt() || value.isInt64())
            out += std::to_string (static_cast<juce::int64> (value));
        else if (value.isDouble())
            appendNumber (out, static_cast<double> (value));
        else if (value.isString())
            appendEscaped (out, value.toString());
        else if (const auto* array = value.getArray())
        {
            out += '[';

            for (int i = 0; i < array->size(); ++i)
            {
                if (i > 0)
                    out += ',';

                const auto& element = array->getReference (i);

                // Methods become null here so the other elements keep their indexes.
                if (element.isMethod())
                    out += "null";
                else
                    append (out, element, depth + 1);
            }

            out += ']';
        }
        else if (auto* object = value.getDynamicObject())
        {
            out += '{';
            bool first = true;

            for (const auto& property : object->getProperties())
            {
                // first is set only when a property is written, so skipped methods leave no stray
                // commas.
                if (property.value.isMethod())
                    continue;

                if (! first)
                    out += ',';

                first = false;
                // Property names are escaped exactly as string values are.
                appendEscaped (out, property.name.toString());
                out += ':';
                append (out, property.value, depth + 1);
            }

            out += '}';
        }
        else
            out += "null";
    }
}

juce::String toStrictJson (const juce::var& value)
{
    std::string out;
    append (out, value, 0);
    return juce::String::fromUTF8 (out.data(), static_cast<int> (out.size()));
}

std::optional<juce::var> parseUntrustedJson (const juce::String& text, std::size_t maxBytes)
{
    const auto size = text.getNumBytesAsUTF8();

    // The byte limit is checked first, so oversized text is never scanned; it counts UTF-8 bytes,
    // so "é" counts as 2.
    if (size > maxBytes || ! brevanthelper::isStrictJson (std::string_view (text.toRawUTF8(), size)))
        return std::nullopt;

    juce::var result;

    // JUCE's parser can still fail on text the strict check accepted; that also gives no value,
    // while the text "null" gives a void var that still counts as a value.
    if (juce::JSON::parse (text, result).failed())
        return std::nullopt;

    return result;
}

} // namespace webhost
