#include "tandrel/ReferenceAnalysis.h"

#include "analysis/AnalysisInput.h"
#include "analysis/AverageSpectrum.h"
#include "analysis/Cancellation.h"
#include "analysis/FileLoudness.h"
#include "analysis/Waveform.h"
#include "measure/Decibels.h"
#include "measure/ScopedFlushDenormals.h"
#include "measure/StereoMeasures.h"
#include "measure/TruePeak.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace bt
{

namespace
{
    constexpr int spectrumSize = 4096;
    constexpr int spectrumHop = 8192;     // every second frame's stretch is skipped: half the track, evenly spread

    // The true-peak kernel reaches 4 samples back and 5 ahead of a centre: stretches that share 9 samples
    // evaluate every centre of the track exactly once.
    constexpr std::uint64_t truePeakOverlap = 9;

    bool stopAsked (const std::atomic<bool>* stop) noexcept
    {
        return stop != nullptr && stop->load (std::memory_order_relaxed);
    }

    /** The largest of `measure(stretch, count)` over consecutive stretches of at most `length` samples
        (sharing `overlap`), starting from `initial`; polls `stop` between stretches. */
    template <typename Measure>
    double largestOverStretches (const std::vector<const float*>& channels, std::uint64_t numSamples,
                                 std::uint64_t length, std::uint64_t overlap, double initial,
                                 const std::atomic<bool>* stop, Measure&& measure)
    {
        double largest = initial;
        std::vector<const float*> stretch (channels.size());
        for (std::uint64_t start = 0; start < numSamples && ! stopAsked (stop); start += length - overlap)
        {
            const std::uint64_t count = std::min (length, numSamples - start);
            for (std::size_t c = 0; c < channels.size(); ++c)
                stretch[c] = channels[c] + start;
            largest = std::max (largest, measure (stretch, (std::size_t) count));
            if (start + count >= numSamples)
                break;
        }
        return largest;
    }

    /** Loudness of the channels' mean as one channel: what a one-channel bus plays of them. */
    double monoLoudness (const std::vector<const float*>& channels, std::uint64_t numSamples, double sampleRate,
                         const std::atomic<bool>* stop)
    {
        if (channels.empty() || stopAsked (stop))
            return -std::numeric_limits<double>::infinity();

        // A mono file's two channels share one array: their mean is that array.
        if (std::all_of (channels.begin(), channels.end(), [&] (const float* c) { return c == channels.front(); }))
            return sor::computeFileLoudness ({ channels.front() }, numSamples, sampleRate, stop);

        std::vector<float> mean ((std::size_t) numSamples, 0.0f);
        const auto scale = 1.0 / (double) channels.size();
        for (std::size_t i = 0; i < mean.size(); ++i)
        {
            double sum = 0.0;
            for (const float* c : channels)
                sum += (double) c[i];
            mean[i] = (float) (sum * scale);
        }
        return sor::computeFileLoudness ({ mean.data() }, numSamples, sampleRate, stop);
    }
}

ReferenceAnalysis analyseReference (const std::vector<const float*>& channels, std::uint64_t numSamples, double sampleRate,
                                    const std::atomic<bool>* stop)
{
    const bm::ScopedFlushDenormals flushDenormals;

    ReferenceAnalysis result;
    result.sampleRate = sampleRate;
    result.duration = sampleRate > 0.0 ? (double) numSamples / sampleRate : 0.0;
    result.numChannels = channels.size();
    result.spectrum.assign ((std::size_t) spectrumSize / 2, 0.0f);
    result.binHz = sampleRate * (1.0 / spectrumSize);
    result.waveform.assign (2 * (std::size_t) referenceWaveformColumns, 0.0f);

    // A null channel cannot be read: such a call measures nothing.
    if (std::any_of (channels.begin(), channels.end(), [] (const float* c) { return c == nullptr; }))
    {
        result.peakDb = result.truePeakDb = bm::amplitudeToDb (0.0);
        return result;
    }

    // Decoders deliver finite samples; should one not, its infinities and NaNs count as 0 everywhere
    // rather than poisoning the loudness or the spectrum. Copies are made only for such channels.
    const sor::SanitisedChannels sanitised (channels, numSamples);
    const auto& list = sanitised.list();

    result.peak = largestOverStretches (list, numSamples, sor::cancelPollSamples, 0, 0.0, stop,
                                        [] (const std::vector<const float*>& stretch, std::size_t count)
                                        { return bm::computeSamplePeak (stretch, count); });
    result.peakDb = bm::amplitudeToDb (result.peak);

    const double peak = result.peak;
    result.truePeak = largestOverStretches (list, numSamples, sor::cancelPollSamples + truePeakOverlap, truePeakOverlap,
                                            peak, stop,
                                            [peak] (const std::vector<const float*>& stretch, std::size_t count)
                                            { return bm::computeTruePeak (stretch, count, peak); });
    result.truePeakDb = bm::amplitudeToDb (result.truePeak);

    result.lufs = sor::computeFileLoudness (list, numSamples, sampleRate, stop);
    result.lufsMono = monoLoudness (list, numSamples, sampleRate, stop);

    sor::computeAverageSpectrum (list, numSamples, spectrumSize, spectrumHop, result.spectrum.data(), stop);
    result.bands = sor::computeBandBalance (result.spectrum.data(), spectrumSize / 2, result.binHz);

    if (list.size() >= 2 && ! stopAsked (stop))
        result.width = bm::computeStereoWidth (list[0], list[1], (std::size_t) numSamples);

    if (! stopAsked (stop))
        sor::computeWaveform (list, numSamples, referenceWaveformColumns, result.waveform.data(), stop);
    return result;
}

} // namespace bt
