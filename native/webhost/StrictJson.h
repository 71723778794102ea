#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

namespace webhost
{

/** Writes value as strict JSON (RFC 8259), for everything sent to a page.

    Unlike juce::JSON::toString it never writes escapes JSON lacks ("\a"): every control character
    below U+0020, and U+007F, U+2028, U+2029, is written as \u00XX-style escapes. Numbers that are
    not finite, void and undefined values, objects other than DynamicObject and binary blocks are
    written as null; methods are left out of objects (null inside arrays), as JSON.stringify does.
    Nesting deeper than maxStrictJsonDepth is written as null, so cycles terminate.
    Compact output, no white space. Any thread; allocates. */
juce::String toStrictJson (const juce::var& value);

/** Nesting depth beyond which toStrictJson writes null. */
static constexpr int maxStrictJsonDepth = 256;

} // namespace webhost

namespace webhost
{

/** Reads JSON text that came from outside (a page's message, a helper's frame) as a var.

    JUCE's parser recurses without limit and accepts more than JSON, so text reaches it only after
    the strict check of the helper's reader: RFC 8259, at most 64 levels of arrays and objects, at
    most maxBytes bytes. Anything else gives no value, at a cost that does not grow with nesting.
    Any thread; allocates. */
std::optional<juce::var> parseUntrustedJson (const juce::String& text, std::size_t maxBytes);

} // namespace webhost
