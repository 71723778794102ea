#include "JsonText.h"

#include <charconv>
#include <cmath>

namespace brevanthelper
{

std::string jsonString (std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve (text.size() + 2);
    out += '"';

    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const auto c = static_cast<unsigned char> (text[i]);

        if (c == '"')        out += "\\\"";
        else if (c == '\\')  out += "\\\\";
        else if (c < 0x20 || c == 0x7f)
        {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xf];
        }
        else if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char> (text[i + 1]) == 0x80
                 && (static_cast<unsigned char> (text[i + 2]) == 0xa8 || static_cast<unsigned char> (text[i + 2]) == 0xa9))
        {
            out += static_cast<unsigned char> (text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
            i += 2;
        }
        else
            out += static_cast<char> (c);
    }

    out += '"';
    return out;
}

//==============================================================================
namespace
{
    class Parser
    {
    public:
        /** build false only checks: nothing is stored, so hostile input costs no memory. */
        Parser (std::string_view t, bool buildIn) : text (t), build (buildIn) {}

        std::optional<JsonValue> parseDocument()
        {
            JsonValue v;

            if (! parseValue (v, 0))
                return std::nullopt;

            skipSpace();
            return at == text.size() ? std::optional<JsonValue> (std::move (v)) : std::nullopt;
        }

    private:
        void skipSpace()
        {
            while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
                ++at;
        }

        bool literal (std::string_view word)
        {
            if (text.substr (at, word.size()) != word)
                return false;

            at += word.size();
            return true;
        }

        bool parseValue (JsonValue& v, int depth)
        {
            skipSpace();

            if (at >= text.size())
                return false;

            // depth counts the arrays and objects around this value.
            if ((text[at] == '{' || text[at] == '[') && depth >= maxJsonDepth)
                return false;

            switch (text[at])
            {
                case '{': return parseObject (v, depth);
                case '[': return parseArray (v, depth);
                case '"': v.type = JsonValue::Type::string; return parseString (v.string);
                case 't': v.type = JsonValue::Type::boolean; v.boolean = true;  return literal ("true");
                case 'f': v.type = JsonValue::Type::boolean; v.boolean = false; return literal ("false");
                case 'n': v.type = JsonValue::Type::null; return literal ("null");
                default:  v.type = JsonValue::Type::number; return parseNumber (v.number);
            }
        }

        bool parseObject (JsonValue& v, int depth)
        {
            v.type = JsonValue::Type::object;
            ++at;
            skipSpace();

            if (at < text.size() && text[at] == '}')
                return ++at, true;

            for (;;)
            {
                skipSpace();
                std::string key;

                if (at >= text.size() || text[at] != '"' || ! parseString (key))
                    return false;

                skipSpace();

                if (at >= text.size() || text[at++] != ':')
                    return false;

                JsonValue member;

                if (! parseValue (member, depth + 1))
                    return false;

                if (build)
                    v.object[key] = std::move (member);

                skipSpace();

                if (at >= text.size())
                    return false;

                if (text[at] == '}')
                    return ++at, true;

                if (text[at++] != ',')
                    return false;
            }
        }

        bool parseArray (JsonValue& v, int depth)
        {
            v.type = JsonValue::Type::array;
            ++at;
            skipSpace();

            if (at < text.size() && text[at] == ']')
                return ++at, true;

            for (;;)
            {
                JsonValue element;

                if (! parseValue (element, depth + 1))
                    return false;

                if (build)
                    v.array.push_back (std::move (element));

                skipSpace();

                if (at >= text.size())
                    return false;

                if (text[at] == ']')
                    return ++at, true;

                if (text[at++] != ',')
                    return false;
            }
        }

        bool parseHex4 (unsigned& out)
        {
            if (at + 4 > text.size())
                return false;

            out = 0;

            for (int i = 0; i < 4; ++i)
            {
                const char c = text[at++];
                out <<= 4;

                if (c >= '0' && c <= '9')      out |= unsigned (c - '0');
                else if (c >= 'a' && c <= 'f') out |= unsigned (c - 'a' + 10);
                else if (c >= 'A' && c <= 'F') out |= unsigned (c - 'A' + 10);
                else return false;
            }

            return true;
        }

        static void appendUtf8 (std::string& out, unsigned cp)
        {
            if (cp < 0x80) out += char (cp);
            else if (cp < 0x800) { out += char (0xc0 | (cp >> 6)); out += char (0x80 | (cp & 0x3f)); }
            else if (cp < 0x10000) { out += char (0xe0 | (cp >> 12)); out += char (0x80 | ((cp >> 6) & 0x3f)); out += char (0x80 | (cp & 0x3f)); }
            else { out += char (0xf0 | (cp >> 18)); out += char (0x80 | ((cp >> 12) & 0x3f)); out += char (0x80 | ((cp >> 6) & 0x3f)); out += char (0x80 | (cp & 0x3f)); }
        }

        bool parseString (std::string& out)
        {
            ++at; // opening quote

            while (at < text.size())
            {
                const auto c = static_cast<unsigned char> (text[at++]);

                if (c == '"')
                    return true;

                if (c < 0x20)
                    return false;

                if (c != '\\')
                {
                    out += char (c);
                    continue;
                }

                if (at >= text.size())
                    return false;

                switch (text[at++])
                {
                    case '"':  out += '"'; break;
                    case '\\': out += '\\'; break;
                    case '/':  out += '/'; break;
                    case 'b':  out += '\b'; break;
                    case 'f':  out += '\f'; break;
                    case 'n':  out += '\n'; break;
                    case 'r':  out += '\r'; break;
                    case 't':  out += '\t'; break;
                    case 'u':
                    {
                        unsigned cp = 0;

                        if (! parseHex4 (cp))
                            return false;

                        if (cp >= 0xd800 && cp < 0xdc00)
                        {
                            unsigned low = 0;

                            if (text.substr (at, 2) != "\\u" || (at += 2, ! parseHex4 (low)) || low < 0xdc00 || low > 0xdfff)
                                return false;

                            cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                        }
                        else if (cp >= 0xdc00 && cp <= 0xdfff)
                        {
                            return false;
                        }

                        appendUtf8 (out, cp);
                        break;
                    }
                    default: return false;
                }
            }

            return false;
        }

        bool parseNumber (double& out)
        {
            const auto start = at;

            if (at < text.size() && text[at] == '-')
                ++at;

            if (at >= text.size() || text[at] < '0' || text[at] > '9')
                return false;

            while (at < text.size() && (std::isdigit (static_cast<unsigned char> (text[at])) || text[at] == '.' || text[at] == 'e'
                                        || text[at] == 'E' || text[at] == '+' || text[at] == '-'))
                ++at;

            const auto result = std::from_chars (text.data() + start, text.data() + at, out);
            return result.ec == std::errc() && result.ptr == text.data() + at && std::isfinite (out);
        }

        std::string_view text;
        const bool build;
        std::size_t at = 0;
    };
}

std::optional<JsonValue> parseJson (std::string_view text)
{
    return Parser (text, true).parseDocument();
}

bool isStrictJson (std::string_view text)
{
    return Parser (text, false).parseDocument().has_value();
}

//==============================================================================
JsonObject::JsonObject (const std::string& text)
{
    auto parsed = parseJson (text);

    if (parsed.has_value() && parsed->type == JsonValue::Type::object)
        value = std::move (parsed);
}

const JsonValue* JsonObject::get (const char* key, JsonValue::Type type) const
{
    if (! value.has_value())
        return nullptr;

    const auto it = value->object.find (key);
    return it != value->object.end() && it->second.type == type ? &it->second : nullptr;
}

std::string JsonObject::getString (const char* key) const
{
    const auto* v = get (key, JsonValue::Type::string);
    return v != nullptr ? v->string : std::string();
}

double JsonObject::getNumber (const char* key, double fallback) const
{
    const auto* v = get (key, JsonValue::Type::number);
    return v != nullptr ? v->number : fallback;
}

bool JsonObject::getBool (const char* key, bool fallback) const
{
    const auto* v = get (key, JsonValue::Type::boolean);
    return v != nullptr ? v->boolean : fallback;
}

std::vector<std::string> JsonObject::getStringArray (const char* key) const
{
    std::vector<std::string> out;

    if (const auto* v = get (key, JsonValue::Type::array))
        for (const auto& element : v->array)
            if (element.type == JsonValue::Type::string)
                out.push_back (element.string);

    return out;
}

} // namespace brevanthelper
