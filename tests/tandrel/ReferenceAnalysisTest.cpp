/*
 * Checks the analysis record that analyseReference builds for a stereo track: silence, tracks too
 * short for a spectrum frame or for loudness, stereo width, where spectrum frames start, waveform
 * minima, NaN and infinite samples, peaks across stretch boundaries, a stop set before the start,
 * and agreement with libebur128. The helpers build phase-zero sines and pass both channel pointers
 * with the left length. Each test compares fields of the returned record with exact values, with
 * bm's own peak functions or with the oracle.
 */
#include "tandrel/ReferenceAnalysis.h"

#include "MusicLikeMaterial.h"
#include "support/EbuTestSignals.h"
#include "support/Libebur128Oracle.h"

#include "measure/TruePeak.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

constexpr double pi = 3.141592653589793;
constexpr double minusInfinity = -std::numeric_limits<double>::infinity();

// Sample i is amplitude·sin(2π·frequency·i/rate), computed in double and then narrowed to float,
// so sample 0 is exactly 0; 1000 Hz at 48 kHz repeats every 48 samples.
std::vector<float> sine (double frequency, double rate, std::size_t count, double amplitude = 0.5)
{
    std::vector<float> x (count);
    for (std::size_t i = 0; i < count; ++i)
        x[i] = (float) (amplitude * std::sin (2.0 * pi * frequency * (double) i / rate));
    return x;
}

// The left length is used for both channels, so right must hold at least as many samples as left.
bt::ReferenceAnalysis analyseStereo (const std::vector<float>& left, const std::vector<float>& right, double rate)
{
    return bt::analyseReference ({ left.data(), right.data() }, left.size(), rate);
}

// Exact comparison with 0.0f, so -0.0f also counts as zero.
bool allZero (const std::vector<float>& v)
{
    return std::all_of (v.begin(), v.end(), [] (float x) { return x == 0.0f; });
}

// 96000 samples at 48 kHz give a duration of exactly 2.0 s, and 48000 / 4096 gives the bin width
// of 11.71875 Hz. Silent peaks floor at -240 dB while the loudness is minus infinity; the waveform
// holds two floats per column.
TEST (ReferenceAnalysis, SilentTrack)
{
    const std::vector<float> silence (48000 * 2, 0.0f);
    const auto r = analyseStereo (silence, silence, 48000.0);
    EXPECT_EQ (r.sampleRate, 48000.0);
    EXPECT_EQ (r.duration, 2.0);
    EXPECT_EQ (r.numChannels, 2u);
    EXPECT_EQ (r.peak, 0.0);
    EXPECT_EQ (r.peakDb, -240.0);
    EXPECT_EQ (r.truePeak, 0.0);
    EXPECT_EQ (r.truePeakDb, -240.0);
    EXPECT_EQ (r.lufs, minusInfinity);
    EXPECT_FALSE (r.bands.valid);
    EXPECT_EQ (r.width, 0.0);
    EXPECT_EQ (r.binHz, 11.71875);
    ASSERT_EQ (r.spectrum.size(), 2048u);
    ASSERT_EQ (r.waveform.size(), 2048u);
    EXPECT_TRUE (allZero (r.waveform));
}

// Short tracks: no spectrum frame below 4096 samples, no loudness below 400 ms, empty waveform columns
// below 1024 samples.
TEST (ReferenceAnalysis, ShortTracks)
{
    // 4096 samples make one spectrum frame and 19200 samples make 400 ms at 48 kHz, so each pair
    // of cases sits one sample on either side of a limit.
    struct Case { std::size_t samples; bool spectrum; bool loudness; bool emptyColumns; };
    for (const auto c : { Case { 1000, false, false, true }, Case { 4095, false, false, false },
                          Case { 4096, true, false, false }, Case { 19199, true, false, false },
                          Case { 19200, true, true, false } })
    {
        SCOPED_TRACE (c.samples);
        const auto x = sine (1000.0, 48000.0, c.samples);
        const auto r = analyseStereo (x, x, 48000.0);
        EXPECT_EQ (! allZero (r.spectrum), c.spectrum);
        EXPECT_EQ (r.bands.valid, c.spectrum);
        EXPECT_EQ (std::isfinite (r.lufs), c.loudness);

        int emptyColumns = 0;
        // With 1000 samples over 1024 columns, at least 24 columns receive no sample, hence the
        // threshold of 24 below.
        for (int i = 0; i < bt::referenceWaveformColumns; ++i)
            emptyColumns += r.waveform[2 * (size_t) i] == 0.0f && r.waveform[2 * (size_t) i + 1] == 0.0f ? 1 : 0;
        // Only column 0 of a sine starting at 0 may read (0, x); a column without samples reads (0, 0).
        EXPECT_EQ (emptyColumns >= 24, c.emptyColumns);
    }
}

TEST (ReferenceAnalysis, DuplicatedMonoHasNoWidth)
{
    // Identical channels give a width of exactly 0; halving the right channel makes the channels
    // differ, and the width then exceeds 10.
    const auto x = sine (440.0, 44100.0, 44100);
    EXPECT_EQ (analyseStereo (x, x, 44100.0).width, 0.0);
    auto quieter = x;
    for (auto& v : quieter)
        v *= 0.5f;
    EXPECT_GT (analyseStereo (x, quieter, 44100.0).width, 10.0);
}

// Spectrum frames start every 8192 samples: with 8192 + 4096 samples the second frame (another tone)
// is averaged in, with one sample fewer it is not.
TEST (ReferenceAnalysis, SpectrumFramesEvery8192Samples)
{
    constexpr double rate = 48000.0;
    const int firstBin = 100, secondBin = 300;
    for (std::size_t samples : { 8192u + 4096u, 8191u + 4096u })
    {
        SCOPED_TRACE (samples);
        // The frequency bin·rate/4096 puts the tone exactly on that bin of a 4096-point frame,
        // e.g. 100·48000/4096 = 1171.875 Hz. At amplitude 1, one frame reads 1.0 there.
        auto x = sine (firstBin * rate / 4096.0, rate, samples, 1.0);
        const auto other = sine (secondBin * rate / 4096.0, rate, samples, 1.0);
        // From sample 8191 on, the track holds only the bin-300 tone. A frame starting at 8192
        // fits only in 8192 + 4096 samples and then halves each bin's average to 0.5.
        std::copy (other.begin() + 8191, other.end(), x.begin() + 8191);
        const auto r = analyseStereo (x, x, rate);
        const bool twoFrames = samples == 8192u + 4096u;
        EXPECT_NEAR (r.spectrum[firstBin], twoFrames ? 0.5 : 1.0, 1e-3);
        EXPECT_NEAR (r.spectrum[secondBin], twoFrames ? 0.5 : 0.0, 1e-3);
    }
}

TEST (ReferenceAnalysis, PositiveOnlySignalHasZeroMinima)
{
    // The signal is always positive, so every column minimum must read 0 and every maximum at
    // least 0.25; 0.75 is exact in float, so the peak compares exactly.
    std::vector<float> dc (30000, 0.25f);
    dc[12345] = 0.75f;
    const auto r = analyseStereo (dc, dc, 48000.0);
    for (int i = 0; i < bt::referenceWaveformColumns; ++i)
    {
        ASSERT_EQ (r.waveform[2 * (size_t) i], 0.0f) << i;
        ASSERT_GE (r.waveform[2 * (size_t) i + 1], 0.25f) << i;
    }
    EXPECT_EQ (r.peak, 0.75);
    EXPECT_NEAR (r.peakDb, 20.0 * std::log10 (0.75), 1e-12);
}

// Infinite and NaN samples count as 0: the record equals that of the track with zeros in their place.
TEST (ReferenceAnalysis, NonFiniteSamplesCountAsZero)
{
    // The NaN and infinite samples sit at 100 and 2000; the clean copy has zeros in their place,
    // so every field must match exactly.
    auto dirty = sine (1000.0, 48000.0, 48000);
    auto clean = dirty;
    dirty[100] = std::numeric_limits<float>::quiet_NaN();
    dirty[2000] = std::numeric_limits<float>::infinity();
    clean[100] = clean[2000] = 0.0f;
    const auto a = analyseStereo (dirty, dirty, 48000.0);
    const auto b = analyseStereo (clean, clean, 48000.0);
    EXPECT_EQ (a.peak, b.peak);
    EXPECT_EQ (a.truePeak, b.truePeak);
    EXPECT_EQ (a.lufs, b.lufs);
    EXPECT_EQ (a.spectrum, b.spectrum);
    EXPECT_EQ (a.waveform, b.waveform);
}

// The peaks are taken stretch by stretch (so that a stop request is seen soon); an inter-sample peak at
// any centre near a stretch boundary is found as in one pass over the whole track.
TEST (ReferenceAnalysis, PeaksOfStretchesEqualOnePass)
{
    // The centre runs from 14 below to 14 above 65536, so the four-sample burst lands across the
    // boundary at each offset.
    constexpr std::size_t boundary = 65536;
    for (std::size_t centre = boundary - 14; centre <= boundary + 14; ++centre)
    {
        SCOPED_TRACE (centre);
        // The quiet 0.01 background keeps the burst as the only source of the peak.
        auto x = sine (1000.0, 48000.0, 140000, 0.01);
        // Two equal samples between opposite ones overshoot between them when band-limited.
        x[centre - 1] = -0.5f;
        x[centre] = 0.9f;
        x[centre + 1] = 0.9f;
        x[centre + 2] = -0.5f;
        const auto r = analyseStereo (x, x, 48000.0);
        const std::vector<const float*> channels { x.data(), x.data() };
        EXPECT_EQ (r.peak, bm::computeSamplePeak (channels, x.size()));
        // The true peak must equal one pass of computeTruePeak, given the sample peak found over
        // the whole track.
        EXPECT_EQ (r.truePeak, bm::computeTruePeak (channels, x.size(), r.peak));
        EXPECT_GT (r.truePeak, r.peak);
    }
}

TEST (ReferenceAnalysis, StoppedBeforeTheStartMeasuresNothing)
{
    const auto x = sine (1000.0, 48000.0, 96000);
    // The stop flag is set before the call, so every field keeps its empty value: peak 0, loudness
    // minus infinity, spectrum and waveform all zero.
    const std::atomic<bool> stop { true };
    const auto r = bt::analyseReference ({ x.data(), x.data() }, x.size(), 48000.0, &stop);
    EXPECT_EQ (r.peak, 0.0);
    EXPECT_EQ (r.lufs, minusInfinity);
    EXPECT_TRUE (allZero (r.spectrum));
    EXPECT_TRUE (allZero (r.waveform));
}

// Loudness, true peak and sample peak against libebur128 on music-like material and the EBU signals.
TEST (ReferenceAnalysis, AgreesWithLibebur128)
{
    struct Material { std::string name; double rate; std::vector<std::vector<float>> channels; };
    std::vector<Material> materials;
    materials.push_back ({ "music-like 48 kHz", 48000.0, sortest::musicLikeMaterial (48000.0, 20.0, 21u) });
    materials.push_back ({ "music-like 44.1 kHz", 44100.0, sortest::musicLikeMaterial (44100.0, 10.0, 22u) });
    for (const auto& testCase : bmtest::tech3341TruePeakCases())
        materials.push_back ({ testCase.name, 48000.0, bmtest::synthesise (testCase, 48000.0).channels });

    for (const auto& m : materials)
    {
        SCOPED_TRACE (m.name);
        const std::vector<const float*> channels { m.channels[0].data(), m.channels[1].data() };
        const auto r = bt::analyseReference (channels, m.channels[0].size(), m.rate);
        const auto oracle = bmtest::measureWithLibebur128 (channels, m.channels[0].size(), m.rate);

        // The oracle's integrated loudness is shifted by a rate-dependent offset before the
        // comparison, within 0.01 LU.
        EXPECT_NEAR (r.lufs, oracle.integratedLufs - bmtest::highPassNormalisationOffsetLu (m.rate), 0.01);
        // The true peak may read up to 0.2 dB above the oracle's or 0.4 dB below it; the sample
        // peak must match exactly.
        const double truePeakDifference = r.truePeakDb - 20.0 * std::log10 (oracle.truePeak);
        EXPECT_LE (truePeakDifference, 0.2);
        EXPECT_GE (truePeakDifference, -0.4);
        EXPECT_EQ (r.peak, oracle.samplePeak);
    }
}

} // namespace
