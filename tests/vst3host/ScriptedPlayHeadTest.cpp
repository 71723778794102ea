#include "AudioDriver.h"
#include "ScriptedPlayHead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vst3host
{
namespace
{

TEST (TransportScript, MalformedScriptsAreRefused)
{
    for (const auto* script : { "x:play", "3:run", "3:play@", "0:play", "-2:stop", "3:play@1s", "3", "3:play,", ":stop",
                                "loop", "loop,3:play", "3:play,loop,loop" })
    {
        SCOPED_TRACE (script);
        EXPECT_FALSE (parseTransportScript (script).has_value());
    }

    const auto empty = parseTransportScript ("");
    ASSERT_TRUE (empty.has_value());
    ASSERT_EQ (empty->size(), 1u);
    EXPECT_FALSE (empty->front().playing);
}

// A script followed block by block, in 480-sample blocks at 48 kHz (10 ms each): the last segment
// goes on for ever, or the script starts again after it when it ends with "loop".
TEST (ScriptedPlayHead, FollowsTheScriptBlockByBlock)
{
    struct Expected { bool playing; juce::int64 samples; };
    struct Case { const char* script; std::vector<Expected> blocks; };
    const Case cases[] {
        { "2:play@10,2:stop,2:play@5",
          { { true, 480000 }, { true, 480480 },      // plays from 10 s
            { false, 480960 }, { false, 480960 },    // stops where it got to
            { true, 240000 }, { true, 240480 },      // jumps back to 5 s and plays
            { true, 240960 }, { true, 241440 } } },  // the last segment goes on
        { "2:play@10,1:stop,loop",
          { { true, 480000 }, { true, 480480 }, { false, 480960 },
            { true, 480000 }, { true, 480480 }, { false, 480960 },   // back to 10 s, as a host loops
            { true, 480000 } } },
    };

    for (const auto& c : cases)
    {
        const auto script = parseTransportScript (c.script);
        ASSERT_TRUE (script.has_value()) << c.script;
        ScriptedPlayHead head (*script, 48000.0, 480);

        for (size_t i = 0; i < c.blocks.size(); ++i)
        {
            SCOPED_TRACE (std::string (c.script) + ", block " + std::to_string (i));
            head.beginBlock();
            const auto position = head.getPosition();
            ASSERT_TRUE (position.hasValue());
            EXPECT_EQ (position->getIsPlaying(), c.blocks[i].playing);
            EXPECT_EQ (position->getTimeInSamples().orFallback (-1), c.blocks[i].samples);
            EXPECT_DOUBLE_EQ (position->getTimeInSeconds().orFallback (-1.0), (double) c.blocks[i].samples / 48000.0);
            head.endBlock();
        }
    }
}

TEST (Signal, TextsNameTheSignalAndItsLevel)
{
    const auto sine = parseSignal ("sine:997:-20");
    ASSERT_TRUE (sine.has_value());
    EXPECT_EQ (sine->kind, Signal::Kind::sine);
    EXPECT_EQ (sine->frequencyHz, 997.0);
    EXPECT_EQ (sine->levelDb, -20.0);

    const auto noise = parseSignal ("noise:-6");
    ASSERT_TRUE (noise.has_value());
    EXPECT_EQ (noise->kind, Signal::Kind::noise);
    EXPECT_EQ (noise->levelDb, -6.0);

    EXPECT_TRUE (parseSignal ("silence").has_value());

    for (const auto* bad : { "sine", "sine:0:-20", "sine:x:-20", "noise", "noise:-6:1", "square:100:-6", "" })
    {
        SCOPED_TRACE (bad);
        EXPECT_FALSE (parseSignal (bad).has_value());
    }
}

} // namespace
} // namespace vst3host
