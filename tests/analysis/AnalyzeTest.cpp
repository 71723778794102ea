// The analysis driver: empty and silent paths, sanitising, short files, progress, waveform, the
// flush-to-zero guard and early stopping.

#include "analysis/AnalysisInput.h"
#include "analysis/Analyze.h"
#include "analysis/AverageSpectrum.h"
#include "analysis/FileLoudness.h"

#include "measure/TruePeak.h"

#include "MusicLikeMaterial.h"
#include "support/Libebur128Oracle.h"
#include "support/SignalSynthesis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE__)
    #include <xmmintrin.h>
#endif

namespace
{

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr int columns = 1600;

using Reports = std::vector<std::pair<double, std::string>>;

struct Recorder
{
    Reports reports;
    sor::ProgressCallback callback() { return [this] (double f, const char* s) { reports.emplace_back (f, s); }; }
};

bmtest::TestSignal sine (double sampleRate, double seconds, double levelDb, int numChannels, double frequency = 1000.0)
{
    return bmtest::sineSignal (sampleRate, frequency, 0.0,
                               bmtest::steppedEnvelope (sampleRate, { { levelDb, seconds } }, 0.0), numChannels);
}

void expectNothingMeasured (const sor::AnalysisResult& r)
{
    EXPECT_EQ (r.lufs, -inf);
    EXPECT_EQ (r.lra, 0.0);
    EXPECT_EQ (r.maxShortTerm, -inf);
    EXPECT_TRUE (r.shortTerm.empty());
    EXPECT_EQ (r.samplePeakDb, -inf);
    EXPECT_EQ (r.truePeakDb, -inf);
    EXPECT_EQ (r.rmsDb, -inf);
    EXPECT_EQ (r.crestDb, 0.0);
    EXPECT_EQ (r.plr, 0.0);
    EXPECT_TRUE (r.blockCrestDb.empty());
    EXPECT_EQ (r.clipping.events, 0u);
    EXPECT_EQ (r.stereo.correlation, 1.0);
    EXPECT_EQ (r.stereo.width, 0.0);
    EXPECT_TRUE (r.stereo.isMono);
    EXPECT_FALSE (r.spectrum.valid);
    EXPECT_EQ (r.spectrum.lowShareDb, -120.0);
    EXPECT_FALSE (r.bands.valid);
    EXPECT_TRUE (r.goniometer.empty());
    EXPECT_TRUE (r.waveform.empty());
    EXPECT_TRUE (r.silent);
}

const Reports allStages = { { 0.04, "Scanning peaks" }, { 0.14, "True peak" }, { 0.30, "Integrated loudness" },
                            { 0.45, "Loudness over time" }, { 0.55, "Dynamics" }, { 0.65, "Stereo image" },
                            { 0.72, "Spectral balance" }, { 1.0, "Done" } };

} // namespace

TEST (Analyze, EmptyInputGivesTheDefaultsAndNoProgress)
{
    const auto signal = sine (48000.0, 0.5, -6.0, 2);
    const auto pointers = signal.pointers();
    const std::vector<const float*> withNull { pointers[0], nullptr };
    const std::uint64_t n = signal.numSamples();

    struct Case
    {
        const char* name;
        std::vector<const float*> channels;
        std::uint64_t numSamples;
        double sampleRate;
        double duration;
    };
    const Case cases[] = {
        { "no channel", {}, n, 48000.0, n / 48000.0 },
        { "no sample", pointers, 0, 48000.0, 0.0 },
        { "rate 0", pointers, n, 0.0, 0.0 },
        { "negative rate", pointers, n, -48000.0, 0.0 },
        { "NaN rate", pointers, n, notANumber, 0.0 },
        { "infinite rate", pointers, n, inf, 0.0 },
        { "hop rounds to 0", pointers, n, 4.99, n / 4.99 },
        { "rate beyond any audio rate", pointers, n, 1e13, n / 1e13 },
        { "null channel", withNull, n, 48000.0, n / 48000.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Recorder recorder;
        const auto r = sor::analyze (c.channels, c.numSamples, c.sampleRate, columns, recorder.callback());
        EXPECT_TRUE (recorder.reports.empty());
        expectNothingMeasured (r);
        EXPECT_EQ (r.numSamples, c.numSamples);
        EXPECT_DOUBLE_EQ (r.duration, c.duration);
        if (std::isnan (c.sampleRate))
            EXPECT_TRUE (std::isnan (r.sampleRate));
        else
            EXPECT_EQ (r.sampleRate, c.sampleRate);
    }

    // 5 Hz is the lowest rate whose 100 ms hop holds a sample: it is analysed.
    Recorder recorder;
    sor::analyze (pointers, n, 5.0, columns, recorder.callback());
    EXPECT_EQ (recorder.reports, allStages);
}

TEST (Analyze, DigitalSilenceStopsAfterThePeakScan)
{
    const std::vector<float> zeros (48000, 0.0f);
    Recorder recorder;
    const auto r = sor::analyze ({ zeros.data(), zeros.data() }, zeros.size(), 48000.0, columns, recorder.callback());

    const Reports expected = { { 0.04, "Scanning peaks" }, { 1.0, "Done" } };
    EXPECT_EQ (recorder.reports, expected);
    EXPECT_EQ (r.samplePeakDb, -240.0);
    EXPECT_TRUE (r.silent);
    EXPECT_EQ (r.waveform, std::vector<float> (2 * columns, 0.0f));
    EXPECT_EQ (r.lufs, -inf);
    EXPECT_EQ (r.truePeakDb, -inf);
    EXPECT_FALSE (r.spectrum.valid);
    EXPECT_TRUE (r.goniometer.empty());
    EXPECT_DOUBLE_EQ (r.duration, 1.0);
}

TEST (Analyze, SilentOnlyBelowOneMillionthOfFullScale)
{
    struct Case
    {
        float peak;
        bool silent;
        std::size_t reports;
    };
    // The float nearest 1e-6 lies just below it, so the first value above the threshold is the next float.
    const Case cases[] = { { 0.5e-6f, true, 2 }, { 1e-6f, true, 2 }, { std::nextafter (1e-6f, 1.0f), false, 8 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.peak);
        std::vector<float> samples (48000, 0.0f);
        samples[1000] = -c.peak;
        Recorder recorder;
        const auto r = sor::analyze ({ samples.data() }, samples.size(), 48000.0, columns, recorder.callback());
        EXPECT_EQ (r.silent, c.silent);
        EXPECT_EQ (recorder.reports.size(), c.reports);
        EXPECT_DOUBLE_EQ (r.samplePeakDb, 20.0 * std::log10 ((double) c.peak));
    }

    std::vector<float> samples (100, 0.0f);
    samples[3] = 0.5e-6f;
    EXPECT_NEAR (sor::analyze ({ samples.data() }, 100, 48000.0, 4).samplePeakDb, -126.02, 0.01);
}

TEST (Analyze, NonFiniteSamplesReadAsZeroAndStayInTheCallersArrays)
{
    auto signal = bmtest::noiseSignal (48000.0, 7, bmtest::steppedEnvelope (48000.0, { { -18.0, 4.0 } }, 0.02), 2);
    auto zeroed = signal;
    const std::size_t bad[] = { 10, 48000, 100000, signal.numSamples() - 1 };
    for (std::size_t i : bad)
    {
        signal.channels[0][i] = std::numeric_limits<float>::quiet_NaN();
        zeroed.channels[0][i] = 0.0f;
    }
    signal.channels[1][5000] = std::numeric_limits<float>::infinity();
    signal.channels[1][6000] = -std::numeric_limits<float>::infinity();
    zeroed.channels[1][5000] = zeroed.channels[1][6000] = 0.0f;

    const auto before = signal.channels;
    const auto r = sor::analyze (signal.pointers(), signal.numSamples(), 48000.0, columns);
    const auto expected = sor::analyze (zeroed.pointers(), zeroed.numSamples(), 48000.0, columns);

    // The caller's data is untouched, bit for bit (NaN compares unequal, so compare the bits).
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < signal.numSamples(); ++i)
            ASSERT_EQ (std::bit_cast<std::uint32_t> (signal.channels[c][i]), std::bit_cast<std::uint32_t> (before[c][i]));

    EXPECT_EQ (r.lufs, expected.lufs);
    EXPECT_EQ (r.samplePeakDb, expected.samplePeakDb);
    EXPECT_EQ (r.truePeakDb, expected.truePeakDb);
    EXPECT_EQ (r.rmsDb, expected.rmsDb);
    EXPECT_EQ (r.shortTerm, expected.shortTerm);
    EXPECT_EQ (r.stereo.correlation, expected.stereo.correlation);
    EXPECT_EQ (r.spectrum.third, expected.spectrum.third);
    EXPECT_EQ (r.waveform, expected.waveform);
    EXPECT_TRUE (std::isfinite (r.lufs));
}

TEST (Analyze, OnlyChannelsWithNonFiniteSamplesAreCopied)
{
    std::vector<float> clean (1000, 0.25f), dirty (1000, 0.25f);
    dirty[700] = std::numeric_limits<float>::quiet_NaN();

    const sor::SanitisedChannels sanitised ({ clean.data(), dirty.data() }, 1000);
    EXPECT_EQ (sanitised.numCopies(), 1u);
    EXPECT_EQ (sanitised.list()[0], clean.data());
    ASSERT_NE (sanitised.list()[1], dirty.data());
    EXPECT_EQ (sanitised.list()[1][700], 0.0f);
    EXPECT_EQ (sanitised.list()[1][699], 0.25f);
    EXPECT_TRUE (std::isnan (dirty[700]));
}

TEST (Analyze, ShortFiles)
{
    struct Case
    {
        double seconds;
        bool hasLoudness;
        std::size_t shortTermValues;
        std::size_t blockCrestValues;
        bool spectrumValid;
    };
    const Case cases[] = {
        { 0.05, false, 0, 0, false },   // below one hop: no window at all
        { 0.085, false, 0, 0, false },  // 4080 samples: below one FFT frame
        { 0.3, false, 1, 0, true },     // below one block: one window over 3 hops
        { 0.4, true, 1, 1, true },
        { 2.5, true, 1, 6, true },      // 25 hops: one window over all of them
        { 3.0, true, 1, 7, true },
        { 10.0, true, 8, 25, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.seconds);
        const auto signal = sine (48000.0, c.seconds, -20.0, 2);
        const auto r = sor::analyze (signal.pointers(), signal.numSamples(), 48000.0, columns);

        EXPECT_EQ (std::isfinite (r.lufs), c.hasLoudness);
        ASSERT_EQ (r.shortTerm.size(), c.shortTermValues);
        EXPECT_EQ (r.blockCrestDb.size(), c.blockCrestValues);
        EXPECT_EQ (r.spectrum.valid, c.spectrumValid);
        EXPECT_EQ (r.bands.valid, c.spectrumValid);
        EXPECT_NEAR (r.lra, 0.0, 0.01);  // a steady tone has no range
        if (c.shortTermValues == 0)
        {
            EXPECT_EQ (r.maxShortTerm, -inf);
        }
        for (float v : r.shortTerm)
            EXPECT_NEAR (v, -20.0, 0.05);  // two channels at -23 LUFS each
        if (c.hasLoudness)
        {
            EXPECT_NEAR (r.lufs, -20.0, 0.05);
        }
    }
}

TEST (Analyze, ShortTermSeriesIsFlooredAndItsMaximumIsNot)
{
    // Windows at about -75 LUFS sit above the -120 floor: the series and its maximum show them as they
    // are. (The range is 0: every value is under the absolute gate.)
    const auto quiet = sine (48000.0, 10.0, -75.0, 2);
    const auto r = sor::analyze (quiet.pointers(), quiet.numSamples(), 48000.0, columns);
    ASSERT_EQ (r.shortTerm.size(), 8u);
    for (float v : r.shortTerm)
        EXPECT_NEAR (v, -75.04, 0.02);
    EXPECT_NEAR (r.maxShortTerm, -75.04, 0.02);
    EXPECT_NEAR (r.maxShortTerm, *std::max_element (r.shortTerm.begin(), r.shortTerm.end()), 1e-4);
    EXPECT_EQ (r.lra, 0.0);

    // 3.5 s of digital silence, then a tone whose windows read about -122.2 LUFS (mono, peak 1.1e-6:
    // just loud enough not to count as silent). The silent first window (-300.69 LUFS) and the tone's
    // windows show as -120; the maximum keeps the loudest window's own value.
    constexpr double rate = 48000.0;
    const auto tone = bmtest::sineSignal (rate, 1000.0, 0.0, bmtest::steppedEnvelope (rate, { { bmtest::silenceDb, 3.5 }, { 20.0 * std::log10 (1.1e-6), 6.5 } }, 0.0), 1);
    const auto t = sor::analyze (tone.pointers(), tone.numSamples(), rate, columns);
    ASSERT_FALSE (t.silent);
    EXPECT_EQ (t.shortTerm, std::vector<float> (8, -120.0f));
    EXPECT_NEAR (t.maxShortTerm, 20.0 * std::log10 (1.1e-6) - 3.05, 0.05);
}

// Below 3363.95 Hz the K-weighting cannot be designed stable: the loudness is not measurable and reads
// as nothing measured, while everything else is measured at the true rate. Above it the loudness is
// measured at the true rate too (against libebur128, less its high-pass offset).
TEST (Analyze, LowRatesMeasureLoudnessOnlyWhereTheWeightingIsStable)
{
    for (double rate : { 3000.0, 4000.0, 6000.0 })
    {
        SCOPED_TRACE (rate);
        const auto signal = sine (rate, 6.0, -20.0, 2, 997.0);
        Recorder recorder;
        const auto r = sor::analyze (signal.pointers(), signal.numSamples(), rate, columns, recorder.callback());

        EXPECT_EQ (recorder.reports, allStages);
        EXPECT_FALSE (r.silent);
        EXPECT_NEAR (r.samplePeakDb, -20.0, 0.01);
        EXPECT_GE (r.truePeakDb, r.samplePeakDb);
        EXPECT_NEAR (r.rmsDb, -23.01, 0.01);
        EXPECT_TRUE (r.stereo.isMono);
        EXPECT_TRUE (r.spectrum.valid);
        EXPECT_EQ (r.blockCrestDb.size(), 15u);

        if (rate < 3364.0)
        {
            EXPECT_EQ (r.lufs, -inf);
            EXPECT_TRUE (r.shortTerm.empty());
            EXPECT_EQ (r.maxShortTerm, -inf);
            EXPECT_EQ (r.lra, 0.0);
            EXPECT_EQ (r.plr, 0.0);
            continue;
        }

        const auto oracle = bmtest::measureWithLibebur128 (signal.pointers(), signal.numSamples(), rate, bmtest::OracleModes::integrated);
        const double expected = oracle.integratedLufs - bmtest::highPassNormalisationOffsetLu (rate);
        EXPECT_NEAR (r.lufs, expected, 0.01);
        ASSERT_EQ (r.shortTerm.size(), 4u);
        for (float v : r.shortTerm)
            EXPECT_NEAR (v, expected, 0.02);
        EXPECT_NEAR (r.plr, r.truePeakDb - r.lufs, 1e-12);
    }
}

TEST (Analyze, ProgressArrivesInStageOrderStrictlyIncreasing)
{
    const auto material = sortest::musicLikeMaterial (44100.0, 6.0, 3);
    Recorder recorder;
    const auto r = sor::analyze (sortest::pointersOf (material), material[0].size(), 44100.0, columns, recorder.callback());

    EXPECT_EQ (recorder.reports, allStages);
    for (std::size_t i = 1; i < recorder.reports.size(); ++i)
        EXPECT_LT (recorder.reports[i - 1].first, recorder.reports[i].first);
    EXPECT_FALSE (r.silent);
    EXPECT_TRUE (r.spectrum.valid);
    EXPECT_TRUE (r.bands.valid);
}

TEST (Analyze, PeaksScannedInStretchesEqualOneCallOverTheWholeFile)
{
    // Several stretches of the peak scans, each sharing 9 samples with the next for the true peak.
    const auto material = sortest::musicLikeMaterial (48000.0, 7.0, 5);
    const auto pointers = sortest::pointersOf (material);
    const std::size_t n = material[0].size();
    const auto r = sor::analyze (pointers, n, 48000.0, columns);

    const double peak = bm::computeSamplePeak (pointers, n);
    EXPECT_EQ (r.samplePeakDb, 20.0 * std::log10 (peak));
    EXPECT_EQ (r.truePeakDb, 20.0 * std::log10 (bm::computeTruePeak (pointers, n, peak)));

    // An inter-sample peak right at the end of the first stretch (centres run up to count - 6) is still seen.
    std::vector<float> pulse (200000, 0.0f);
    const std::size_t at = sor::cancelPollSamples + 9 - 6;
    pulse[at] = pulse[at + 1] = 1.0f;
    const auto p = sor::analyze ({ pulse.data() }, pulse.size(), 48000.0, columns);
    EXPECT_EQ (p.samplePeakDb, 0.0);
    EXPECT_GT (p.truePeakDb, 0.5);
}

TEST (Analyze, WaveformColumnsCoverTheirSamplesAndIncludeZero)
{
    // Fewer samples than columns: c = 0.5, so every other column covers no sample.
    const std::vector<float> few { 0.5f, -0.25f, 0.125f };
    const auto r = sor::analyze ({ few.data() }, 3, 48000.0, 6);
    const std::vector<float> expected { 0, 0, 0, 0.5f, 0, 0, -0.25f, 0, 0, 0, 0, 0.125f };
    EXPECT_EQ (r.waveform, expected);

    // Ten samples in four columns: [0, 2), [2, 5), [5, 7), [7, 10); both channels count.
    const std::vector<float> left { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, -0.6f, -0.7f, 0.8f, 0.9f, 0.05f };
    const std::vector<float> right { -0.3f, 0.1f, 0.1f, -0.9f, 0.1f, -0.1f, -0.2f, 0.1f, 0.1f, 0.95f };
    const auto s = sor::analyze ({ left.data(), right.data() }, 10, 48000.0, 4);
    const std::vector<float> pairs { -0.3f, 0.2f, -0.9f, 0.5f, -0.7f, 0, 0, 0.95f };
    EXPECT_EQ (s.waveform, pairs);
}

TEST (Analyze, MonoFileKeepsTheStereoDefaultsAndFillsTheGoniometer)
{
    const auto signal = sine (48000.0, 2.0, -6.0, 1);
    const auto r = sor::analyze (signal.pointers(), signal.numSamples(), 48000.0, columns);

    EXPECT_EQ (r.stereo.correlation, 1.0);
    EXPECT_EQ (r.stereo.width, 0.0);
    EXPECT_EQ (r.stereo.monoLossDb, 0.0);
    EXPECT_TRUE (r.stereo.isMono);
    ASSERT_FALSE (r.goniometer.empty());
    EXPECT_LE (r.goniometer.size(), 1200u);
    for (std::size_t i = 0; i < r.goniometer.size(); i += 2)
        EXPECT_EQ (r.goniometer[i], 0.0f);
}

// Samples near the float limit (music scaled by 2^128, peaks about +770 dBFS): the sums and
// differences of two such samples overflow a float, and so do the transform's sums of squares. Scaling
// by a power of two is exact, so every figure is the unit-scale file's: levels raised by 20 log10(2^128)
// dB, everything relative (stereo image, spectral balance, dynamics) the same.
TEST (Analyze, SamplesNearTheFloatLimitMeasureAsTheSameMusicAtFullScale)
{
    constexpr double rate = 48000.0;
    constexpr int exponent = 128;
    const double shiftDb = 20.0 * std::log10 (2.0) * exponent;
    const auto unit = sortest::musicLikeMaterial (rate, 12.0, 7u);
    auto huge = unit;
    for (auto& channel : huge)
        for (auto& x : channel)
        {
            x = std::ldexp (x, exponent);
            ASSERT_TRUE (std::isfinite (x));
        }

    const auto n = unit.front().size();
    const auto a = sor::analyze (sortest::pointersOf (unit), n, rate, columns);
    const auto b = sor::analyze (sortest::pointersOf (huge), n, rate, columns);

    EXPECT_NEAR (b.lufs, a.lufs + shiftDb, 1e-6);
    EXPECT_NEAR (b.truePeakDb, a.truePeakDb + shiftDb, 1e-6);
    EXPECT_NEAR (b.rmsDb, a.rmsDb + shiftDb, 1e-6);
    EXPECT_NEAR (b.lra, a.lra, 1e-3);   // the range sorts single-precision loudness values
    EXPECT_NEAR (b.crestDb, a.crestDb, 1e-6);
    EXPECT_NEAR (b.plr, a.plr, 1e-6);

    ASSERT_TRUE (std::isfinite (b.stereo.width));
    EXPECT_NEAR (b.stereo.width, a.stereo.width, 1e-9);
    EXPECT_NEAR (b.stereo.correlation, a.stereo.correlation, 1e-9);
    EXPECT_NEAR (b.stereo.monoLossDb, a.stereo.monoLossDb, 1e-9);
    EXPECT_EQ (b.stereo.isMono, a.stereo.isMono);
    ASSERT_EQ (b.goniometer.size(), a.goniometer.size());
    for (std::size_t i = 0; i < a.goniometer.size(); ++i)
        ASSERT_NEAR (b.goniometer[i], a.goniometer[i], 1e-6) << "goniometer value " << i;

    ASSERT_TRUE (a.spectrum.valid);
    ASSERT_TRUE (b.spectrum.valid);
    for (std::size_t i = 0; i < a.spectrum.third.size(); ++i)
        EXPECT_NEAR (b.spectrum.third[i], a.spectrum.third[i], 1e-4) << "third-octave band " << i;
    EXPECT_NEAR (b.spectrum.tilt, a.spectrum.tilt, 1e-4);
    EXPECT_NEAR (b.spectrum.lowShareDb, a.spectrum.lowShareDb, 1e-4);
    EXPECT_NEAR (b.spectrum.highShareDb, a.spectrum.highShareDb, 1e-4);
    ASSERT_TRUE (b.bands.valid);
    EXPECT_NEAR (b.bands.low, a.bands.low, 1e-4);
    EXPECT_NEAR (b.bands.mid, a.bands.mid, 1e-4);
    EXPECT_NEAR (b.bands.high, a.bands.high, 1e-4);

    // One channel inverted: here it is the side signal that passes the float limit.
    auto unitInverted = unit, hugeInverted = huge;
    for (auto* channel : { &unitInverted[1], &hugeInverted[1] })
        for (auto& x : *channel)
            x = -x;
    const auto c = sor::analyze (sortest::pointersOf (unitInverted), n, rate, columns);
    const auto d = sor::analyze (sortest::pointersOf (hugeInverted), n, rate, columns);
    ASSERT_TRUE (std::isfinite (d.stereo.width));
    EXPECT_NEAR (d.stereo.width, c.stereo.width, 1e-9);
    EXPECT_NEAR (d.stereo.correlation, c.stereo.correlation, 1e-9);
    EXPECT_NEAR (d.stereo.monoLossDb, c.stereo.monoLossDb, 1e-9);
}

#if defined(__SSE__)
TEST (Analyze, RunsWithDenormalsFlushedAndRestoresTheMode)
{
    constexpr unsigned flushBits = 0x8040u;  // flush-to-zero and denormals-are-zero
    constexpr unsigned exceptionFlags = 0x3Fu; // sticky status bits, not part of the mode
    const unsigned before = _mm_getcsr() & ~exceptionFlags;
    ASSERT_EQ (before & flushBits, 0u) << "the test expects the default floating-point mode";

    const auto signal = sine (48000.0, 1.0, -6.0, 2);
    std::vector<unsigned> modes;
    sor::analyze (signal.pointers(), signal.numSamples(), 48000.0, columns,
                  [&] (double, const char*) { modes.push_back (_mm_getcsr()); });

    ASSERT_EQ (modes.size(), 8u);
    for (unsigned mode : modes)
        EXPECT_EQ (mode & flushBits, flushBits);
    EXPECT_EQ (_mm_getcsr() & ~exceptionFlags, before);
}
#endif

TEST (Analyze, StopsAtAnyStageWhenCancelled)
{
    const auto material = sortest::musicLikeMaterial (48000.0, 5.0, 11);
    const auto pointers = sortest::pointersOf (material);
    const std::uint64_t n = material[0].size();

    for (std::size_t stage = 0; stage + 1 < allStages.size(); ++stage)
    {
        const std::string& text = allStages[stage].second;
        SCOPED_TRACE (text);

        sor::CancelFlag cancel { false };
        Recorder recorder;
        const auto r = sor::analyze (pointers, n, 48000.0, columns,
                                     [&] (double f, const char* s)
                                     {
                                         recorder.reports.emplace_back (f, s);
                                         if (text == s)
                                             cancel = true;
                                     },
                                     &cancel);

        EXPECT_EQ (recorder.reports.size(), stage + 1);
        expectNothingMeasured (r);
        EXPECT_EQ (r.numSamples, n);
        EXPECT_DOUBLE_EQ (r.duration, 5.0);
    }
}

TEST (Analyze, LongRoutinesReturnTheirEmptyValuesWhenCancelled)
{
    const auto signal = sine (48000.0, 5.0, -6.0, 2);
    const auto pointers = signal.pointers();
    const std::uint64_t n = signal.numSamples();
    sor::CancelFlag cancel { true };

    EXPECT_EQ (sor::computeFileLoudness (pointers, n, 48000.0, &cancel), -inf);
    EXPECT_TRUE (sor::computeHopEnergies (pointers, n, 48000.0, 4800, &cancel).empty());

    std::vector<float> spectrum (2048, 1.0f);
    sor::computeAverageSpectrum (pointers, n, 4096, 4096, spectrum.data(), &cancel);
    EXPECT_EQ (spectrum, std::vector<float> (2048, 0.0f));

    Recorder recorder;
    expectNothingMeasured (sor::analyze (pointers, n, 48000.0, columns, recorder.callback(), &cancel));
    EXPECT_TRUE (recorder.reports.empty());
}
