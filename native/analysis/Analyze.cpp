#include "analysis/Analyze.h"

#include "analysis/AnalysisInput.h"
#include "analysis/AverageSpectrum.h"
#include "analysis/Dynamics.h"
#include "analysis/FileLoudness.h"
#include "analysis/SignalScan.h"
#include "analysis/StereoImage.h"

#include "measure/Decibels.h"
#include "measure/KWeighting.h"
#include "measure/ScopedFlushDenormals.h"
#include "measure/TruePeak.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace sor
{

namespace
{
    constexpr double silenceThreshold = 1e-6;   // -120 dBFS
    constexpr int spectrumSize = 4096;
    constexpr int spectrumBins = spectrumSize / 2;
    static_assert (ZeroStretches::length % spectrumSize == 0, "a spectrum frame lies in one zero stretch");

    // The true-peak kernel reaches 3 samples back and 4 ahead of a centre, and centres run from sample
    // 4 to count - 6 of a call: a call over [s - 4, e + 5) evaluates exactly the centres s .. e - 1.
    constexpr std::uint64_t tapsBefore = 4;
    constexpr std::uint64_t tapsAfter = 5;

    /** 1, or for a file whose peak passes 2^32 (+193 dBFS) the power of two that brings the peak to
        [0.5, 1): the spectral balance is relative to the spectrum's own total, so an exact scale changes
        none of it, while the float transform would overflow on samples near the float limit. */
    double spectrumInputGain (double samplePeak) noexcept
    {
        // A double: the gain for the largest floats, 2^-128, is below the smallest normal float.
        constexpr double largestUnscaled = 4294967296.0;   // 2^32
        if (! (samplePeak > largestUnscaled))
            return 1.0;
        int exponent = 0;
        std::frexp (samplePeak, &exponent);
        return std::ldexp (1.0, -exponent);
    }

    /**
        The steps of one analysis. The stages report in the fixed order, but the work is grouped by how
        it reads the samples: every measure that needs a single read of each sample (peaks, waveform,
        RMS, block crest, clipping, the stereo sums) comes from one streaming scan in the first stage,
        and the later stages that only store those figures cost nothing. The true peak, the K-weighting
        and the spectrum each read the file once more, skipping the stretches the scan found silent.
    */
    class Analysis
    {
    public:
        Analysis (std::uint64_t numSamples, double sampleRate, const ProgressCallback& progress, const CancelFlag* cancel)
            : progress (progress), cancel (cancel)
        {
            result.sampleRate = sampleRate;
            result.numSamples = numSamples;
            result.duration = sampleRate > 0.0 ? (double) numSamples / sampleRate : 0.0;
        }

        /** The record as the entry step leaves it: what a cancelled call returns. */
        AnalysisResult entryOnly() const
        {
            AnalysisResult empty;
            empty.sampleRate = result.sampleRate;
            empty.numSamples = result.numSamples;
            empty.duration = result.duration;
            return empty;
        }

        /** Reports a stage; false when the caller asked to stop. */
        bool startStage (double fraction, const char* stage)
        {
            if (isCancelled (cancel))
                return false;
            if (progress)
                progress (fraction, stage);
            return ! isCancelled (cancel);
        }

        AnalysisResult run (const std::vector<const float*>& callersChannels, int waveformColumns)
        {
            if (! startStage (0.04, "Scanning peaks") || ! scan (callersChannels, waveformColumns))
                return entryOnly();

            result.samplePeakDb = bm::amplitudeToDb (signal.samplePeak);
            result.silent = signal.samplePeak < silenceThreshold;
            if (result.silent)
                return finish();

            if (! startStage (0.14, "True peak") || ! measureTruePeak())
                return entryOnly();

            if (! startStage (0.30, "Integrated loudness") || ! measureLoudness())
                return entryOnly();

            if (! startStage (0.55, "Dynamics"))
                return entryOnly();
            storeDynamics (result, signal, channels->size());

            if (! startStage (0.65, "Stereo image"))
                return entryOnly();
            storeStereoImage (result, signal, *channels);

            if (! startStage (0.72, "Spectral balance") || ! measureSpectralBalance())
                return entryOnly();

            return finish();
        }

    private:
        AnalysisResult finish()
        {
            if (! startStage (1.0, "Done"))
                return entryOnly();
            return std::move (result);
        }

        /** The single-read measures. A NaN or infinite sample shows in the scan's sums; only then is
            anything copied: the channels that hold one are replaced by copies with those samples at 0
            and the scan runs again on them. */
        bool scan (const std::vector<const float*>& callersChannels, int waveformColumns)
        {
            const std::uint64_t n = result.numSamples;
            const std::uint64_t block = samplesForSeconds (0.4, result.sampleRate);
            const int columns = std::max (0, waveformColumns);
            result.waveform.assign (2 * (std::size_t) columns, 0.0f);

            channels = &callersChannels;
            if (! scanSignal (*channels, n, block, columns, result.waveform.data(), signal, cancel))
                return false;

            if (! signal.finite)
            {
                sanitised.emplace (callersChannels, n);
                channels = &sanitised->list();
                std::fill (result.waveform.begin(), result.waveform.end(), 0.0f);
                if (! scanSignal (*channels, n, block, columns, result.waveform.data(), signal, cancel))
                    return false;
            }
            return true;
        }

        /** The true peak of every channel, centre by centre over the stretches that hold sound. Its
            threshold follows the file's sample peak, so a silent stretch holds no centre to evaluate. */
        bool measureTruePeak()
        {
            const std::uint64_t n = result.numSamples;
            const double peak = signal.samplePeak;
            double truePeak = peak;
            std::vector<const float*> one (1);

            for (std::size_t c = 0; c < channels->size(); ++c)
            {
                for (std::uint64_t start = 0; start < n; start += ZeroStretches::length)
                {
                    if (start % cancelPollSamples == 0)
                    {
                        noteBlockReached();
                        if (isCancelled (cancel))
                            return false;
                    }

                    const std::uint64_t end = std::min (n, start + ZeroStretches::length);
                    if (signal.zeros.isKnownZero (c, start, end - start))
                        continue;

                    const std::uint64_t first = start >= tapsBefore ? start - tapsBefore : 0;
                    const std::uint64_t last = std::min (n, end + tapsAfter);
                    one[0] = (*channels)[c] + first;
                    truePeak = std::max (truePeak, bm::computeTruePeak (one, (std::size_t) (last - first), peak));
                }
            }

            result.truePeakDb = bm::amplitudeToDb (truePeak);
            return ! isCancelled (cancel);
        }

        /** The integrated loudness and, from the hop energies of the same K-weighting pass, the
            loudness over time; the hop energies are freed before the later stages. */
        bool measureLoudness()
        {
            auto loudness = measureFileLoudness (*channels, result.numSamples, result.sampleRate, cancel, &signal.zeros);
            if (isCancelled (cancel))
                return false;
            result.lufs = loudness.lufs;

            if (! startStage (0.45, "Loudness over time"))
                return false;
            measureLoudnessOverTime (loudness.hopEnergies);
            return true;
        }

        void measureLoudnessOverTime (const std::vector<double>& hopEnergies)
        {
            const std::uint64_t hop = samplesForSeconds (0.1, result.sampleRate);

            // Range: 3 s windows every 100 ms. Short-term series: 3 s windows every second.
            std::vector<double> windows;
            computeWindowLoudness (hopEnergies, 30, 1, hop, windows);
            result.lra = computeFileLoudnessRange (windows);

            computeWindowLoudness (hopEnergies, 30, 10, hop, windows);
            result.shortTerm.reserve (windows.size());
            for (const double v : windows)
            {
                result.shortTerm.push_back ((float) std::max (bm::loudnessFloorLufs, v));
                result.maxShortTerm = std::max (result.maxShortTerm, v);
            }
        }

        bool measureSpectralBalance()
        {
            // Channels are averaged as power spectra, each analysed on its own, never mixed as samples.
            std::vector<float> average ((std::size_t) spectrumBins, 0.0f);
            std::vector<float> spectrum ((std::size_t) spectrumBins);
            const auto numChannels = (float) channels->size();
            const double gain = spectrumInputGain (signal.samplePeak);

            for (std::size_t c = 0; c < channels->size(); ++c)
            {
                const auto knownSilent = [this, c] (std::uint64_t start)
                { return signal.zeros.isKnownZero (c, start, spectrumSize); };
                computeAverageSpectrum ({ (*channels)[c] }, result.numSamples, spectrumSize, spectrumSize,
                                        spectrum.data(), cancel, knownSilent, gain);
                if (isCancelled (cancel))
                    return false;
                for (std::size_t k = 0; k < average.size(); ++k)
                    average[k] += spectrum[k] / numChannels;
            }

            const double binHz = result.sampleRate / spectrumSize;
            result.spectrum = computeThirdOctaveSpectrum (average.data(), spectrumBins, binHz);
            result.bands = computeBandBalance (average.data(), spectrumBins, binHz);
            return true;
        }

        AnalysisResult result;
        const ProgressCallback& progress;
        const CancelFlag* cancel;
        const std::vector<const float*>* channels = nullptr;   // the caller's, or the sanitised copies
        std::optional<SanitisedChannels> sanitised;
        SignalScan signal;
    };
}

double computeSamplePeak (const std::vector<const float*>& channels, std::uint64_t numSamples) noexcept
{
    return bm::computeSamplePeak (channels, (std::size_t) numSamples);
}

AnalysisResult analyze (const std::vector<const float*>& channels, std::uint64_t numSamples, double sampleRate,
                        int waveformColumns, const ProgressCallback& progress, const CancelFlag* cancel)
{
    Analysis analysis (numSamples, sampleRate, progress, cancel);

    const bool empty = channels.empty() || numSamples == 0 || ! isUsableSampleRate (sampleRate)
                       || std::find (channels.begin(), channels.end(), nullptr) != channels.end();
    if (empty)
        return analysis.entryOnly();

    const bm::ScopedFlushDenormals flushDenormals;
    return analysis.run (channels, waveformColumns);
}

} // namespace sor
