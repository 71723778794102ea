#include "HandOffMessage.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
using namespace sorapp::handoff;

std::optional<juce::Array<juce::File>> decodeMessage (const std::vector<std::byte>& message)
{
    if (message.size() < headerBytes)
        return std::nullopt;

    std::array<std::byte, headerBytes> header {};
    std::memcpy (header.data(), message.data(), headerBytes);
    const auto length = readHeader (header);

    if (! length || *length != message.size() - headerBytes)
        return std::nullopt;

    return decodePayload (message.data() + headerBytes, *length);
}

std::vector<std::byte> bytes (const std::string& text)
{
    std::vector<std::byte> out (text.size());
    std::memcpy (out.data(), text.data(), text.size());
    return out;
}

TEST (HandOffMessage, RoundTripsAnyPathIntact)
{
    const juce::Array<juce::File> files {
        juce::File ("/music/plain.wav"),
        juce::File (juce::String::fromUTF8 ("/music/colon: new\nline \"q\" \\ \xf0\x9f\x8e\xb5.flac")),
        juce::File ("/music/plain.wav"),
        juce::File (juce::String::fromUTF8 ("/music/caf\xe9 \xff.wav", 17)), // not UTF-8: the bytes as they are
    };

    const auto decoded = decodeMessage (encode (files));
    ASSERT_TRUE (decoded.has_value());
    EXPECT_EQ (*decoded, files);
    ASSERT_EQ (decoded->size(), files.size());
    EXPECT_STREQ ((*decoded)[3].getFullPathName().toRawUTF8(), "/music/caf\xe9 \xff.wav");

    const auto none = decodeMessage (encode ({}));
    ASSERT_TRUE (none.has_value());
    EXPECT_TRUE (none->isEmpty());
}

TEST (HandOffMessage, RefusesHostileHeadersAndPayloads)
{
    std::array<std::byte, headerBytes> header {};
    const auto good = encode ({ juce::File ("/a.wav") });
    std::memcpy (header.data(), good.data(), headerBytes);
    EXPECT_TRUE (readHeader (header).has_value());

    header[0] = std::byte { 'X' };
    EXPECT_FALSE (readHeader (header).has_value()) << "wrong magic";

    std::memcpy (header.data(), good.data(), headerBytes);
    const auto tooLong = maxPayloadBytes + 1;
    for (int i = 0; i < 4; ++i)
        header[4 + (size_t) i] = static_cast<std::byte> ((tooLong >> (8 * i)) & 0xffu);
    EXPECT_FALSE (readHeader (header).has_value()) << "length above the cap";

    const std::pair<const char*, std::string> payloads[] {
        { "no terminating NUL", std::string ("/a.wav") },
        { "empty path", std::string ("\0", 1) },
        { "relative path", std::string ("a.wav\0", 6) },
        { "second path unterminated", std::string ("/a.wav\0/b", 9) },
        { "a name JUCE's strings cannot hold (overlong)", std::string ("/a\xc0\xaf.wav\0", 9) },
    };

    for (const auto& [what, payload] : payloads)
    {
        SCOPED_TRACE (what);
        const auto data = bytes (payload);
        EXPECT_FALSE (decodePayload (data.data(), data.size()).has_value());
    }
}

TEST (HandOffMessage, LeavesOutPathsBeyondTheCap)
{
    const auto longName = "/" + juce::String::repeatedString ("x", 1200000);
    const juce::Array<juce::File> files { juce::File (longName + "1"), juce::File (longName + "2"),
                                          juce::File (longName + "3"), juce::File (longName + "4"),
                                          juce::File ("/short.wav") };
    int dropped = -1;
    const auto message = encode (files, &dropped);
    EXPECT_LE (message.size() - headerBytes, maxPayloadBytes);
    EXPECT_EQ (dropped, 1);

    const auto decoded = decodeMessage (message);
    ASSERT_TRUE (decoded.has_value());
    ASSERT_EQ (decoded->size(), 4);
    EXPECT_EQ ((*decoded)[3], juce::File ("/short.wav"));
}
} // namespace
