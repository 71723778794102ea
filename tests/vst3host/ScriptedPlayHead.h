#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <vector>

namespace vst3host
{

/** A stretch of the host's transport: for `blocks` blocks it plays or stands still; with a jump,
    the position moves to jumpToSeconds at its first block. */
struct TransportSegment
{
    int blocks = 1;
    bool playing = false;
    std::optional<double> jumpToSeconds;
    bool thenFromTheStart = false;   ///< after it the script starts again (a host looping a passage)
};

/** Reads a transport script: segments separated by ",", each "<blocks>:<play|stop>[@<seconds>]",
    e.g. "100:play@0,50:stop,100:play@59.4". The last segment lasts for ever, unless the script ends
    with ",loop": then it starts again after the last one. An empty script is one stopped segment at
    0 s. No value for anything malformed. */
std::optional<std::vector<TransportSegment>> parseTransportScript (const juce::String& script);

/**
    The host's play head, following a transport script block by block: the position advances by a
    block while playing and stands while stopped; 120 bpm in 4/4.

    Audio thread: beginBlock before each processBlock, endBlock after it; getPosition in between
    (the plug-in's wrapper asks during the block). Allocates nothing after construction.
*/
class ScriptedPlayHead : public juce::AudioPlayHead
{
public:
    ScriptedPlayHead (std::vector<TransportSegment> script, double sampleRate, int blockSize);

    void beginBlock() noexcept;
    void endBlock() noexcept;

    juce::Optional<PositionInfo> getPosition() const override;

    /** Audio thread, between beginBlock and endBlock: the position of the block's first sample. */
    juce::int64 getTimeInSamples() const noexcept { return timeInSamples; }

private:
    const std::vector<TransportSegment> segments;
    const double sampleRate;
    const int blockSize;
    size_t segment = 0;
    int blockInSegment = 0;
    juce::int64 timeInSamples = 0;
    bool playing = false;
};

} // namespace vst3host
