// The analysis job's time for ten minutes of ADTS AAC against the same ten minutes as WAV: the
// header read the application makes when a file is added, then the job's decode, analysis and
// report. ADTS states no length, so its reader decodes the stream once to count it; the count is
// remembered for the file, so the job decodes it once more and no further. Prints the times, the
// AAC/WAV ratio and how many whole-stream counts each file cost.

#include "AnalysisReport.h"
#include "analysis/Analyze.h"
#include "decode/AudioFileReaders.h"
#include "decode/DecodeFile.h"
#include "decode/FfmpegAudioReader.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdio>

namespace
{
double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

struct Timing
{
    double header = 0.0, job = 0.0;
    int counts = 0;
};

Timing measure (const juce::File& file)
{
    Timing t;
    const auto countsBefore = sorapp::FfmpegAudioReader::getWholeStreamCounts();

    auto start = std::chrono::steady_clock::now();
    {
        auto formats = sorapp::makeFormatManager();
        auto reader = sorapp::createReaderFor (*formats, file);

        if (reader == nullptr)
            std::printf ("cannot read %s\n", file.getFullPathName().toRawUTF8());
    }
    t.header = secondsSince (start);

    start = std::chrono::steady_clock::now();
    const auto decoded = sorapp::decodeFile (file);

    if (decoded.buffer != nullptr)
    {
        std::vector<const float*> channels;

        for (int c = 0; c < decoded.buffer->getNumChannels(); ++c)
            channels.push_back (decoded.buffer->getReadPointer (c));

        const auto result = sor::analyze (channels, (std::uint64_t) decoded.buffer->getNumSamples(), decoded.sampleRate, 1600);
        juce::ignoreUnused (sorapp::makeAnalysisReport (result, decoded.numChannels));
    }
    t.job = secondsSince (start);
    t.counts = sorapp::FfmpegAudioReader::getWholeStreamCounts() - countsBefore;
    return t;
}
} // namespace

int main()
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("decode-job-bench", "");
    folder.createDirectory();
    const auto wav = folder.getChildFile ("ten-minutes.wav");
    const auto aac = folder.getChildFile ("ten-minutes.aac");

    // Ten minutes of a 44.1 kHz stereo mix of tones and noise, once as WAV and once as AAC.
    juce::ChildProcess encoder;
    encoder.start (juce::StringArray { "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "sine=frequency=220:sample_rate=44100:duration=600", "-f", "lavfi", "-i",
                                       "anoisesrc=color=pink:sample_rate=44100:duration=600:amplitude=0.1",
                                       "-filter_complex", "amix=inputs=2,aformat=channel_layouts=stereo",
                                       "-c:a", "pcm_s16le", wav.getFullPathName() });
    encoder.waitForProcessToFinish (300000);
    encoder.start (juce::StringArray { "ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav.getFullPathName(),
                                       "-c:a", "aac", "-b:a", "192k", "-f", "adts", aac.getFullPathName() });
    encoder.waitForProcessToFinish (300000);

    const auto w = measure (wav);
    const auto a = measure (aac);

    std::printf ("Ten minutes of 44.1 kHz stereo: header read, then the analysis job (decode, analysis, report)\n");
    std::printf ("  %-5s header %6.2f s   job %6.2f s   whole-stream counts %d\n", "WAV", w.header, w.job, w.counts);
    std::printf ("  %-5s header %6.2f s   job %6.2f s   whole-stream counts %d\n", "AAC", a.header, a.job, a.counts);
    std::printf ("  AAC / WAV: job %.2f, header + job %.2f\n", a.job / w.job, (a.header + a.job) / (w.header + w.job));

    folder.deleteRecursively();
    return 0;
}
