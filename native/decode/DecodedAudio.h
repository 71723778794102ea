#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace sorapp
{

/** A whole file decoded into memory: the result of decodeFile, shared by the analysis job and
    playback. Copies share the buffer. */
struct DecodedAudio
{
    /** The decoded samples, the file's first one or two channels, the whole file; empty (null)
        when decoding failed. */
    std::shared_ptr<juce::AudioBuffer<float>> buffer;

    /** The file's sample rate in Hz (0 when no reader could be made). */
    double sampleRate = 0.0;

    /** The file's own channel count, which may be more than the buffer's two. */
    int numChannels = 0;

    /** Empty on success, else the sentence for the user. */
    juce::String error;
};

} // namespace sorapp
