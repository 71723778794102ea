// Times the loudness-meter plug-in's two recurring jobs in one run and prints them against references
// measured in the same run:
// - the processor's processBlock on 512 stereo frames at 48 kHz (silence, a sine, full-scale noise):
//   median and worst block as a share of the block's 10.67 ms, and against the meter engine's own
//   process on the same blocks, timed interleaved with it;
// - one editor tick as the editor does it (the engine's display frame, the frame object, its JSON
//   text as the page host sends it), with and without the loudness history, as a share of the 33 ms
//   tick; and the bytes per second that reach the page.
// Built by default, never run by the tests.

#include "BrevantCaldenProcessor.h"
#include "CaldenMessages.h"
#include "StrictJson.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr double sampleRate = 48000.0;
constexpr int blockFrames = 512;
constexpr double blockMs = 1000.0 * blockFrames / sampleRate;
constexpr double tickMs = 33.0;
constexpr int blocksPerRun = 10 * 48000 / blockFrames;   // about ten seconds of audio

double ms (Clock::duration d) { return std::chrono::duration<double, std::milli> (d).count(); }

struct Stats
{
    double median = 0.0, worst = 0.0, total = 0.0;
};

Stats statsOf (std::vector<double> times)
{
    Stats s;
    std::sort (times.begin(), times.end());
    s.median = times[times.size() / 2];
    s.worst = times.back();
    for (const auto t : times)
        s.total += t;
    return s;
}

juce::AudioBuffer<float> makeSignal (const std::string& kind)
{
    juce::AudioBuffer<float> audio (2, blocksPerRun * blockFrames);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (c, i, kind == "silence" ? 0.0f
                                 : kind == "sine" ? (float) std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * i / sampleRate)
                                                  : uniform (random));
    return audio;
}

void benchProcessBlock()
{
    std::printf ("processBlock, 512 stereo frames at 48 kHz, %d blocks per signal (block = %.2f ms)\n", blocksPerRun, blockMs);
    std::printf ("%-22s %12s %12s %12s %12s %14s %14s\n", "signal", "median ms", "median/block", "worst ms", "worst/block",
                 "median/engine", "total/engine");

    for (const std::string kind : { "silence", "sine", "noise" })
    {
        const auto audio = makeSignal (kind);
        bcp::BrevantCaldenProcessor processor;
        processor.prepareToPlay (sampleRate, blockFrames);
        bm::MeasurementEngine engine;
        engine.prepare (sampleRate, blockFrames, 2);
        engine.setSpectrumMode (processor.getEngine().getSpectrumMode());

        juce::AudioBuffer<float> block (2, blockFrames);
        juce::MidiBuffer midi;
        std::vector<double> pluginTimes, engineTimes;

        // Interleaved block by block, so that both see the same machine state; the first pass warms
        // both up.
        for (int pass = 0; pass < 2; ++pass)
        {
            pluginTimes.clear();
            engineTimes.clear();

            for (int b = 0; b < blocksPerRun; ++b)
            {
                for (int c = 0; c < 2; ++c)
                    block.copyFrom (c, 0, audio, c, b * blockFrames, blockFrames);

                // The engine alone, under the same floating-point mode processBlock sets. Whichever of
                // the two runs second finds the block's samples in the cache, so they take turns.
                const float* channels[] { audio.getReadPointer (0, b * blockFrames), audio.getReadPointer (1, b * blockFrames) };
                const auto timePlugin = [&]
                {
                    const auto start = Clock::now();
                    processor.processBlock (block, midi);
                    pluginTimes.push_back (ms (Clock::now() - start));
                };
                const auto timeEngine = [&]
                {
                    const auto start = Clock::now();
                    {
                        juce::ScopedNoDenormals noDenormals;
                        engine.process (channels, 2, blockFrames, true);
                    }
                    engineTimes.push_back (ms (Clock::now() - start));
                };

                if (b % 2 == 0)
                {
                    timePlugin();
                    timeEngine();
                }
                else
                {
                    timeEngine();
                    timePlugin();
                }
            }
        }

        const auto p = statsOf (pluginTimes), e = statsOf (engineTimes);
        std::printf ("%-22s %12.4f %11.3f%% %12.4f %11.3f%% %13.3fx %13.3fx\n", kind.c_str(), p.median, 100.0 * p.median / blockMs,
                     p.worst, 100.0 * p.worst / blockMs, p.median / e.median, p.total / e.total);
    }
    std::printf ("(against the engine's process on the same blocks, timed interleaved; target <= 1.05. Worst and total\n"
                 " times include whatever else the machine did; the medians are the figure to compare)\n\n");
}

void benchEditorTick()
{
    // A processor that has metered five minutes of noise: a history of 3000 values to read out.
    bcp::BrevantCaldenProcessor processor;
    processor.prepareToPlay (sampleRate, blockFrames);
    const auto audio = makeSignal ("noise");
    juce::AudioBuffer<float> block (2, blockFrames);
    juce::MidiBuffer midi;

    for (int b = 0; b < 5 * 60 * 48000 / blockFrames; ++b)
    {
        const int at = (b % blocksPerRun) * blockFrames;
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, audio, c, at, blockFrames);
        processor.processBlock (block, midi);
    }

    auto& engine = processor.getEngine();
    bm::MeasurementFrame frame;
    std::vector<float> history (600);
    std::printf ("editor tick (history of %llu values): frame, frame object, JSON text, against the %.0f ms tick\n",
                 (unsigned long long) engine.getHistoryCount(), tickMs);
    std::printf ("%-16s %12s %12s %12s %12s %12s\n", "tick", "median ms", "median/tick", "worst ms", "worst/tick", "bytes");

    double bytesPlain = 0.0, bytesWithHistory = 0.0;

    for (const bool withHistory : { false, true })
    {
        std::vector<double> times;
        std::size_t bytes = 0;

        for (int t = 0; t < 300; ++t)
        {
            // Keep the meter moving between ticks as the audio thread would.
            for (int k = 0; k < 3; ++k)
            {
                for (int c = 0; c < 2; ++c)
                    block.copyFrom (c, 0, audio, c, ((t * 3 + k) % blocksPerRun) * blockFrames, blockFrames);
                processor.processBlock (block, midi);
            }

            const auto start = Clock::now();
            engine.buildFrame (frame, tickMs / 1000.0);
            const float* readOut = nullptr;
            int points = 0;
            double span = 0.0;
            if (withHistory)
            {
                points = engine.getHistory (history.data(), 600, span);
                readOut = history.data();
            }
            const auto text = webhost::toStrictJson (bcp::makeFrameVar (frame, true, readOut, points, span));
            times.push_back (ms (Clock::now() - start));
            bytes = (std::size_t) text.getNumBytesAsUTF8();
        }

        const auto s = statsOf (times);
        std::printf ("%-16s %12.4f %11.3f%% %12.4f %11.3f%% %12zu\n", withHistory ? "with history" : "without history",
                     s.median, 100.0 * s.median / tickMs, s.worst, 100.0 * s.worst / tickMs, bytes);
        (withHistory ? bytesWithHistory : bytesPlain) = (double) bytes;
    }

    // 1000 / 33 ticks a second, one in 15 with the history (target: each tick < 5 % of the tick).
    const double ticksPerSecond = 1000.0 / tickMs;
    const double perSecond = ticksPerSecond * (14.0 * bytesPlain + bytesWithHistory) / 15.0;
    std::printf ("sent to the page: %.0f bytes per second (%.1f KiB/s) of frame JSON\n", perSecond, perSecond / 1024.0);
}
}

int main()
{
    benchProcessBlock();
    benchEditorTick();
    return 0;
}
