#include "tandrel/ReferenceAnalysis.h"

#include "analysis/AnalysisInput.h"
#include "analysis/AverageSpectrum.h"
#include "analysis/FileLoudness.h"
#include "analysis/Waveform.h"
#include "measure/Decibels.h"
#include "measure/ScopedFlushDenormals.h"
#include "measure/StereoMeasures.h"
#include "measure/TruePeak.h"

#include <algorithm>
#include <cmath>

namespace bt
{

namespace
{
    constexpr int spectrumSize = 4096;
    constexpr int spectrumHop = 8192;     // every second frame's stretch is skipped: half the track, evenly spread
}

ReferenceAnalysis analyseReference (const std::vector<const float*>& channels, std::uint64_t numSamples, double sampleRate)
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

    result.peak = bm::computeSamplePeak (list, (std::size_t) numSamples);
    result.peakDb = bm::amplitudeToDb (result.peak);

    result.truePeak = bm::computeTruePeak (list, (std::size_t) numSamples, result.peak);
    result.truePeakDb = bm::amplitudeToDb (result.truePeak);

    result.lufs = sor::computeFileLoudness (list, numSamples, sampleRate);

    sor::computeAverageSpectrum (list, numSamples, spectrumSize, spectrumHop, result.spectrum.data());
    result.bands = sor::computeBandBalance (result.spectrum.data(), spectrumSize / 2, result.binHz);

    if (list.size() >= 2)
        result.width = bm::computeStereoWidth (list[0], list[1], (std::size_t) numSamples);

    sor::computeWaveform (list, numSamples, referenceWaveformColumns, result.waveform.data());
    return result;
}

} // namespace bt
