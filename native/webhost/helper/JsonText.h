#pragma once

// JSON for the browser helper, which has no JUCE: a string escaper for writing, and a small strict
// reader for the owner's messages. Plain C++: the helper must not start a JavaScriptCore context of
// its own for this (one created before WebKit's first page stops WebKit from ever loading).

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevanthelper
{

/** text as a JSON string literal: quotes, backslash and every control character escaped (\u00XX),
    also U+2028/U+2029, so the literal is safe both as JSON and inside script text. */
std::string jsonString (std::string_view text);

/** One parsed JSON value. */
struct JsonValue
{
    enum class Type { null, boolean, number, string, array, object };

    Type type = Type::null;
    bool boolean = false;
    double number = 0.0;
    std::string string;
    std::vector<JsonValue> array;
    std::map<std::string, JsonValue> object;
};

/** Deepest nesting of arrays and objects parseJson and isStrictJson accept. */
inline constexpr int maxJsonDepth = 64;

/** Parses strict JSON (RFC 8259; nesting limited to maxJsonDepth levels). nullopt on any error. */
std::optional<JsonValue> parseJson (std::string_view text);

/** True when parseJson would accept text, checked without building anything (the memory used
    does not grow with the text). For text from outside before a parser without limits reads it. */
bool isStrictJson (std::string_view text);

/** A parsed JSON object from the owner. Missing or mistyped fields read as empty / default. */
class JsonObject
{
public:
    /** Parses text; isValid() is false unless it is a JSON object. */
    explicit JsonObject (const std::string& text);

    bool isValid() const { return value.has_value(); }

    std::string getString (const char* key) const;
    double getNumber (const char* key, double fallback = 0.0) const;
    bool getBool (const char* key, bool fallback = false) const;
    std::vector<std::string> getStringArray (const char* key) const;

private:
    const JsonValue* get (const char* key, JsonValue::Type type) const;

    std::optional<JsonValue> value;
};

} // namespace brevanthelper
