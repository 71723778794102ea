/*
 * Parses a comma-separated transport script into segments and steps a play head through them one
 * block at a time. beginBlock applies a segment's play state and jump only on its first block;
 * endBlock advances the position while playing and moves on to the next segment, or back to the
 * first after a looping last one, while a last segment without loop stays for ever.
 */
#include "ScriptedPlayHead.h"

namespace vst3host
{

std::optional<std::vector<TransportSegment>> parseTransportScript (const juce::String& script)
{
    std::vector<TransportSegment> segments;
    auto parts = juce::StringArray::fromTokens (script, ",", "");
    // "loop" counts only as the last part after at least one other; alone or elsewhere it is
    // parsed as a segment and refused.
    const bool loops = parts.size() > 1 && parts[parts.size() - 1] == "loop";
    if (loops)
        parts.remove (parts.size() - 1);

    for (const auto& part : parts)
    {
        const auto blocks = part.upToFirstOccurrenceOf (":", false, false);
        const auto rest = part.fromFirstOccurrenceOf (":", false, false);
        const auto state = rest.upToFirstOccurrenceOf ("@", false, false);
        const auto jump = rest.fromFirstOccurrenceOf ("@", false, false);

        // The count must be digits only and positive, so "-2", "0" and an empty part, as after a
        // trailing comma, are refused.
        if (! blocks.containsOnly ("0123456789") || blocks.isEmpty() || blocks.getIntValue() <= 0)
            return std::nullopt;

        if (state != "play" && state != "stop")
            return std::nullopt;

        if (rest.contains ("@") && (jump.isEmpty() || ! jump.containsOnly ("0123456789.")))
            return std::nullopt;

        TransportSegment s;
        s.blocks = blocks.getIntValue();
        s.playing = state == "play";

        if (rest.contains ("@"))
            s.jumpToSeconds = jump.getDoubleValue();

        segments.push_back (s);
    }

    if (segments.empty())
        segments.push_back ({ 1, false, 0.0 });

    segments.back().thenFromTheStart = loops;

    return segments;
}

ScriptedPlayHead::ScriptedPlayHead (std::vector<TransportSegment> script, double rate, int block)
    : segments (std::move (script)), sampleRate (rate), blockSize (block)
{
    jassert (! segments.empty());
}

void ScriptedPlayHead::beginBlock() noexcept
{
    if (blockInSegment != 0)
        return;

    const auto& s = segments[segment];
    playing = s.playing;

    if (s.jumpToSeconds.has_value())
        timeInSamples = (juce::int64) std::llround (*s.jumpToSeconds * sampleRate);
}

void ScriptedPlayHead::endBlock() noexcept
{
    if (playing)
        timeInSamples += blockSize;

    if (++blockInSegment < segments[segment].blocks)
        return;

    if (segment + 1 < segments.size())
    {
        ++segment;
        blockInSegment = 0;
    }
    else if (segments[segment].thenFromTheStart)
    {
        segment = 0;
        blockInSegment = 0;
    }
}

juce::Optional<juce::AudioPlayHead::PositionInfo> ScriptedPlayHead::getPosition() const
{
    constexpr double bpm = 120.0;
    const auto seconds = (double) timeInSamples / sampleRate;

    PositionInfo info;
    info.setIsPlaying (playing);
    info.setTimeInSamples (timeInSamples);
    info.setTimeInSeconds (seconds);
    info.setBpm (bpm);
    info.setTimeSignature (TimeSignature { 4, 4 });
    // Quarter notes at 120 bpm come 2 per second, so 10 s is ppq 20.
    info.setPpqPosition (seconds * bpm / 60.0);
    return info;
}

} // namespace vst3host
