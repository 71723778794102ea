#pragma once

#include "analysis/BandBalance.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <vector>

namespace bt
{

/**
    What the reference track (B) measures as a whole: peaks, loudness, long-term spectrum with its band
    balance, stereo width and a 1024-column overview. A value type; the fields hold the values below until
    analyseReference() fills them.
*/
struct ReferenceAnalysis
{
    double sampleRate = 0.0;         ///< Hz of the analysed buffer
    double duration = 0.0;           ///< seconds: sample count / rate
    std::uint64_t numChannels = 0;   ///< channel pointers analysed
    double peak = 0.0;               ///< largest |sample|, linear
    double peakDb = -std::numeric_limits<double>::infinity();      ///< dBFS of peak (-240 for silence)
    double truePeak = 0.0;           ///< 4x oversampled peak, linear
    double truePeakDb = -std::numeric_limits<double>::infinity();  ///< dBTP of truePeak (-240 for silence)
    double lufs = -std::numeric_limits<double>::infinity();        ///< integrated loudness, LUFS
    double lufsMono = -std::numeric_limits<double>::infinity();    ///< integrated loudness of the channels' mean as one channel: what a one-channel bus hears, LUFS
    sor::BandBalance bands {};       ///< low/mid/high relative to 20-16000 Hz, dB, with its valid flag
    double width = 0.0;              ///< stereo width, percent 0..100
    std::vector<float> spectrum;     ///< 2048 average bin powers (linear, 16 / N^2 scaling)
    double binHz = 0.0;              ///< Hz per spectrum entry: rate / 4096
    std::vector<float> waveform;     ///< 1024 (min, max) pairs, flat: min of column i at 2i, max at 2i + 1
};

/** Columns of the overview waveform. */
inline constexpr int referenceWaveformColumns = 1024;

/**
    Measures a decoded reference once, as a whole: `channels` holds one pointer per channel (left and
    right as the loader passes them) to `numSamples` samples each, at `sampleRate` Hz.

    Loudness: 400 ms blocks every 100 ms, all channels weighted 1, gated; -inf below one block or for
    silence. The loudness of the channels' mean is measured the same way, as one channel; for channels
    that are one and the same array it costs no copy, otherwise one temporary channel of numSamples. Spectrum: the channels' mean, Hann-windowed 4096-point frames every 8192 samples, power
    averaged; all zeros below 4096 samples. Width from the first two channels (0 with fewer). Peaks are
    floored at 1e-12 (-240 dB) for their dB values. Infinite and NaN samples count as 0 throughout.
    No error results: unusable arguments give the record's "nothing measured" values.

    `stop`, when given, is polled between the measures and, inside every pass over the samples but two
    plain ones (the scan for non-finite samples and the width), once per 65536 samples per channel: once
    it is true the call returns soon with a record that is only partly filled, which the caller must
    discard.

    Any thread (the loader's pool thread), reentrant; allocates its results and work memory.
*/
ReferenceAnalysis analyseReference (const std::vector<const float*>& channels, std::uint64_t numSamples, double sampleRate,
                                    const std::atomic<bool>* stop = nullptr);

} // namespace bt
