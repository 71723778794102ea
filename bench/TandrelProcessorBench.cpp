// The reference plug-in's processor against its budgets and references, all from one run:
//   1. loading a generated five-minute 44.1 kHz stereo WAV at a host rate of 48 kHz (decode, resampling,
//      analysis, hand-back): wall time over the track's length (target < 1 %); peak memory beyond the
//      cached buffer over that buffer (target <= 1.0); wall time over the ffmpeg program converting the
//      same file to 48 kHz float;
//   2. processBlock over the engine's process alone on the same blocks (target <= 1.05);
//   3. a cache hit of that file (the check of its file's identity, one stat, included) over the stat alone
//      and over the load; the digest of the file's bytes, which every load takes, over the load.

#include "tandrel/BrevantTandrelProcessor.h"
#include "tandrel/ReferenceFileIdentity.h"

#include "support/MessagePump.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <malloc.h>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start) { return std::chrono::duration<double> (Clock::now() - start).count(); }

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

/** A field of /proc/self/status in bytes ("VmRSS", "VmHWM"). */
double statusBytes (const std::string& field)
{
    std::ifstream in ("/proc/self/status");
    std::string key;
    double kibibytes = 0.0;
    std::string rest;
    while (in >> key)
    {
        if (key == field + ":")
        {
            in >> kibibytes;
            return kibibytes * 1024.0;
        }
        std::getline (in, rest);
    }
    return 0.0;
}

/** Starts a new peak for VmHWM at the current resident size. */
bool resetPeakMemory()
{
    std::ofstream out ("/proc/self/clear_refs");
    out << "5";
    return static_cast<bool> (out);
}

/** Seeded noise with a slow sine under it: something that sounds like a track to the analysis. */
juce::File writeTrack (const juce::File& file, double rate, int seconds)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 16, {}, 0));
    juce::Random random (7);
    constexpr int block = 65536;
    juce::AudioBuffer<float> buffer (2, block);
    const auto total = (juce::int64) (rate * seconds);
    for (juce::int64 start = 0; start < total; start += block)
    {
        const int count = (int) std::min<juce::int64> (block, total - start);
        for (int i = 0; i < count; ++i)
        {
            const float tone = 0.3f * (float) std::sin (2.0 * 3.141592653589793 * 220.0 * (double) (start + i) / rate);
            buffer.setSample (0, i, tone + 0.1f * (random.nextFloat() - 0.5f));
            buffer.setSample (1, i, tone + 0.1f * (random.nextFloat() - 0.5f));
        }
        writer->writeFromAudioSampleBuffer (buffer, 0, count);
    }
    return file;
}

struct LoadFigures
{
    double wallSeconds = 0.0;
    double peakBeyondBuffer = 0.0;   // bytes
    double bufferBytes = 0.0;
};

LoadFigures timeLoad (const juce::File& file)
{
    btp::BrevantTandrelProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    // Memory an earlier round freed would otherwise be reused unseen: hand it back first.
    malloc_trim (0);
    resetPeakMemory();
    const double residentBefore = statusBytes ("VmRSS");
    std::optional<btp::ReferenceInfo> answer;
    const auto start = Clock::now();
    processor.loadReference (file, [&answer] (btp::ReferenceInfo info) { answer = std::move (info); });
    bmtest::pumpMessagesUntil ([&answer] { return answer.has_value(); }, 600000);

    LoadFigures figures;
    figures.wallSeconds = secondsSince (start);
    const auto buffer = processor.engine.getReference();
    if (! answer || ! answer->ok || buffer == nullptr)
    {
        std::fprintf (stderr, "the load failed: %s\n", answer ? answer->error.toRawUTF8() : "no answer");
        std::exit (1);
    }
    figures.bufferBytes = (double) (buffer->left.size() + buffer->right.size()) * sizeof (float);
    figures.peakBeyondBuffer = statusBytes ("VmHWM") - residentBefore - figures.bufferBytes;
    return figures;
}

double timeFfmpeg (const juce::File& file, const juce::File& output)
{
    juce::ChildProcess ffmpeg;
    const auto start = Clock::now();
    if (! ffmpeg.start (juce::StringArray { "ffmpeg", "-v", "error", "-y", "-i", file.getFullPathName(), "-ar", "48000",
                                            "-c:a", "pcm_f32le", output.getFullPathName() }))
        return 0.0;
    ffmpeg.waitForProcessToFinish (600000);
    const double seconds = secondsSince (start);
    output.deleteFile();
    return ffmpeg.getExitCode() == 0 ? seconds : 0.0;
}

/** A playing host for the processor, in seconds that advance block by block. */
class BenchPlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setTimeInSeconds (seconds);
        return info;
    }

    double seconds = 0.0;
};

void benchmarkProcessBlock()
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int blocksPerRound = 2000;
    constexpr int rounds = 15;

    // A reference of a minute of noise, played as B with level match on, in both.
    auto reference = std::make_shared<bt::ReferenceBuffer>();
    reference->sampleRate = rate;
    juce::Random random (3);
    reference->left.resize ((std::size_t) rate * 60);
    for (auto& x : reference->left)
        x = 0.2f * (random.nextFloat() - 0.5f);
    reference->right = reference->left;
    reference->analysis = bt::analyseReference ({ reference->left.data(), reference->right.data() },
                                                reference->left.size(), rate);

    btp::BrevantTandrelProcessor processor;
    BenchPlayHead head;
    processor.setPlayHead (&head);
    processor.prepareToPlay (rate, blockSize);
    processor.parameters.getParameter ("source")->setValueNotifyingHost (1.0f);
    processor.parameters.getParameter ("levelMatch")->setValueNotifyingHost (1.0f);
    processor.engine.setReference (reference);

    bt::MonitorEngine engine;
    engine.prepare (rate, blockSize, 2);
    engine.source.store (1);
    engine.levelMatch.store (true);
    engine.setReference (reference);

    juce::AudioBuffer<float> input (2, blockSize);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            input.setSample (c, i, 0.1f * (random.nextFloat() - 0.5f));
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    std::vector<double> ratios;
    double time = 0.0;
    for (int round = 0; round < rounds; ++round)
    {
        const double roundStart = time;
        double start = threadCpuSeconds();
        for (int b = 0; b < blocksPerRound; ++b)
        {
            buffer.makeCopyOf (input, true);
            head.seconds = roundStart + b * blockSize / rate;
            processor.processBlock (buffer, midi);
        }
        const double processorSeconds = threadCpuSeconds() - start;

        start = threadCpuSeconds();
        for (int b = 0; b < blocksPerRound; ++b)
        {
            buffer.makeCopyOf (input, true);
            engine.process (buffer.getArrayOfWritePointers(), 2, blockSize, { true, roundStart + b * blockSize / rate });
        }
        const double engineSeconds = threadCpuSeconds() - start;

        time += blocksPerRound * blockSize / rate;
        if (round > 0)   // the first round warms caches and the loudness store for both
            ratios.push_back (processorSeconds / engineSeconds);
    }

    std::printf ("processBlock / engine process (512 samples, B with level match, median of %d rounds): %.3f (target <= 1.05)\n",
                 rounds - 1, median (ratios));
}

/** CPU seconds of one call of `work`, the median of rounds of `calls` calls. */
double secondsPerCall (int calls, const std::function<void()>& work)
{
    std::vector<double> rounds;
    for (int round = 0; round < 9; ++round)
    {
        const double start = threadCpuSeconds();
        for (int i = 0; i < calls; ++i)
            work();
        rounds.push_back ((threadCpuSeconds() - start) / calls);
    }
    return median (rounds);
}

void benchmarkCacheHit (const juce::File& track, double loadSeconds)
{
    btp::BrevantTandrelProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    bool answered = false;
    processor.loadReference (track, [&answered] (btp::ReferenceInfo) { answered = true; });
    bmtest::pumpMessagesUntil ([&answered] { return answered; }, 600000);

    int hits = 0;
    const double hit = secondsPerCall (2000, [&] { processor.loadReference (track, [&hits] (btp::ReferenceInfo info) { hits += info.ok ? 1 : 0; }); });
    const double stat = secondsPerCall (2000, [&] { (void) btp::ReferenceFileStamp::of (track); });
    const std::atomic<bool> stop { false };
    const double digest = secondsPerCall (1, [&] { (void) btp::digestFile (track, stop); });
    if (hits != 9 * 2000 || processor.getNumLoadsInFlight() != 0)
    {
        std::fprintf (stderr, "a cache hit was not answered at once\n");
        std::exit (1);
    }

    std::printf ("A cache hit of the loaded file, its identity checked (CPU time, median of 9 rounds):\n");
    std::printf ("  %.2f us a hit, %.2f us of it the stat; hit / stat alone: %.2f; hit / the load: %.2e\n",
                 hit * 1e6, stat * 1e6, hit / stat, hit / loadSeconds);
    std::printf ("  the digest of the file's bytes every load takes: %.1f ms, %.2f %% of the load\n", digest * 1e3,
                 100.0 * digest / loadSeconds);
}

} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = juce::File::createTempFile ("tandrel-bench");
    folder.createDirectory();
    constexpr int trackSeconds = 300;
    const auto track = writeTrack (folder.getChildFile ("track.wav"), 44100.0, trackSeconds);

    std::vector<double> loadShares, ffmpegRatios, memoryRatios;
    for (int round = 0; round < 3; ++round)
    {
        const auto load = timeLoad (track);
        const double ffmpegSeconds = timeFfmpeg (track, folder.getChildFile ("converted.wav"));
        loadShares.push_back (load.wallSeconds / trackSeconds);
        memoryRatios.push_back (load.peakBeyondBuffer / load.bufferBytes);
        if (ffmpegSeconds > 0.0)
            ffmpegRatios.push_back (load.wallSeconds / ffmpegSeconds);
        std::printf ("  round %d: load %.3f s, ffmpeg %.3f s, buffer %.1f MB, peak beyond it %.1f MB\n", round + 1,
                     load.wallSeconds, ffmpegSeconds, load.bufferBytes / 1e6, load.peakBeyondBuffer / 1e6);
    }

    std::printf ("Loading five minutes of 44.1 kHz stereo at 48 kHz (median of 3):\n");
    std::printf ("  wall time / track length: %.3f %% (target < 1 %%)\n", 100.0 * median (loadShares));
    std::printf ("  peak memory beyond the cached buffer / the buffer, largest of 3: %.3f (target <= 1.0)\n",
                 *std::max_element (memoryRatios.begin(), memoryRatios.end()));
    if (! ffmpegRatios.empty())
        std::printf ("  wall time / ffmpeg converting the file to 48 kHz float: %.2f\n", median (ffmpegRatios));
    else
        std::printf ("  ffmpeg could not be run: no comparison\n");

    benchmarkProcessBlock();
    benchmarkCacheHit (track, median (loadShares) * trackSeconds);
    folder.deleteRecursively();
    return 0;
}
