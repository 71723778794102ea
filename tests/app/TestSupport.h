#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include "support/MessagePump.h"
#include "support/juce/TempFolder.h"

#include <cstdlib>
#include <functional>

namespace juce
{
// Readable failure messages for the JUCE types the tests compare.
inline void PrintTo (const StringArray& a, std::ostream* os)   { *os << "[" << a.joinIntoString ("|") << "]"; }
inline void PrintTo (const var& v, std::ostream* os)           { *os << JSON::toString (v, true); }
inline void PrintTo (const File& f, std::ostream* os)          { *os << f.getFullPathName(); }
inline void PrintTo (const Array<File>& a, std::ostream* os)
{
    *os << "[";
    for (const auto& f : a)
        *os << f.getFullPathName() << "|";
    *os << "]";
}

// JUCE's own one-message dispatch on Linux (what its modal loops use); modal loops are off in
// our build, so the tests pump the queue with it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace sortest
{

/** Dispatches messages until done() is true or timeoutMs passes (a ceiling for a hang, wide enough
    for a loaded machine); returns done(). */
inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs = bmtest::hangLimitMs)
{
    return bmtest::pumpMessagesUntil (done, timeoutMs);
}

/** Dispatches whatever arrives for timeoutMs. */
inline void pumpFor (int timeoutMs)
{
    pumpUntil ([] { return false; }, timeoutMs);
}

using bmtest::TempFolder;

/** Writes a short 16-bit WAV file (a quiet sine) and returns it. */
inline juce::File writeWav (const juce::File& file, double sampleRate = 44100.0, int numChannels = 2, int numSamples = 4410)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / sampleRate));

    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned) numChannels, 16, {}, 0));

    if (writer != nullptr)
    {
        stream.release();
        writer->writeFromAudioSampleBuffer (buffer, 0, numSamples);
    }

    return file;
}

} // namespace sortest
