// The engine's audio path: what process() measures, seen through display frames and the history.

#include "EngineFeeding.h"

#include "measure/MeasurementEngine.h"
#include "support/Libebur128Oracle.h"
#include "support/SignalSynthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

namespace
{

using bm::MeasurementEngine;
using bm::MeasurementFrame;
using bmtest::feed;
using bmtest::freshFrame;
using bmtest::HostBlocks;

constexpr double noValue = -std::numeric_limits<double>::infinity();
constexpr double rate = 48000.0;

std::size_t samples (double seconds, double sampleRate = rate) { return (std::size_t) std::lround (seconds * sampleRate); }

bmtest::TestSignal steadySine (double levelDb, double seconds, int numChannels, double frequency = 997.0,
                               double sampleRate = rate)
{
    return bmtest::sineSignal (sampleRate, frequency, 0.0,
                               std::vector<float> (samples (seconds, sampleRate), (float) bmtest::dbToGain (levelDb)),
                               numChannels);
}

// ---------------------------------------------------------------------------------------------------
// Host blocks of any size give the same measurement: the stream is processed sample by sample, so M,
// S, I, the history, the maxima, the sample peaks and everything read from the rings are identical.
// (The true peak may differ slightly: its 0.6 threshold follows each 512-sample chunk's own peak.)

struct BlockPattern
{
    std::string name;
    HostBlocks (*make)();
};

void PrintTo (const BlockPattern& c, std::ostream* os) { *os << c.name; }

class HostBlockSizes : public ::testing::TestWithParam<BlockPattern>
{
protected:
    static bmtest::TestSignal programme()
    {
        const auto envelope = bmtest::steppedEnvelope (
            rate, { { -30.0, 1.5 }, { -12.0, 1.0 }, { -24.0, 2.0 }, { -6.0, 1.0 }, { -18.0, 1.5 } }, 0.01);
        auto signal = bmtest::noiseSignal (rate, 11u, envelope, 2);
        // Non-finite samples on both sides of chunk borders; they are measured as 0.
        for (std::size_t i : { 511u, 512u, 100000u, 200003u })
            signal.channels[i % 2][i] = std::numeric_limits<float>::quiet_NaN();
        signal.channels[0][250000] = std::numeric_limits<float>::infinity();
        return signal;
    }

    struct Run
    {
        MeasurementFrame frame;
        std::vector<float> history;
    };

    static Run measure (HostBlocks blocks)
    {
        static const auto signal = programme();
        MeasurementEngine engine;
        engine.prepare (rate, 512, 2);
        feed (engine, signal.pointers(), 0, signal.numSamples(), blocks);
        return { freshFrame (engine), bmtest::wholeHistory (engine) };
    }
};

TEST_P (HostBlockSizes, GiveIdenticalMeasurements)
{
    static const Run reference = measure (HostBlocks::constant (512));
    ASSERT_EQ (reference.history.size(), 41u);   // 7 s: a value per 100 ms from 3 s on
    ASSERT_TRUE (std::isfinite (reference.frame.integrated));

    Run run = measure (GetParam().make());
    run.frame.truePeakL = reference.frame.truePeakL;
    run.frame.truePeakR = reference.frame.truePeakR;
    run.frame.maxTruePeak = reference.frame.maxTruePeak;
    bmtest::expectSameFrame (run.frame, reference.frame);
    EXPECT_EQ (run.history, reference.history);
}

INSTANTIATE_TEST_SUITE_P (
    Patterns, HostBlockSizes,
    ::testing::Values (BlockPattern { "Single", [] { return HostBlocks::constant (1); } },
                       BlockPattern { "Seven", [] { return HostBlocks::constant (7); } },
                       BlockPattern { "JustBelowChunk", [] { return HostBlocks::constant (511); } },
                       BlockPattern { "JustAboveChunk", [] { return HostBlocks::constant (513); } },
                       BlockPattern { "Largest", [] { return HostBlocks::constant (2048); } },
                       BlockPattern { "RandomSeed1", [] { return HostBlocks::random (1u); } },
                       BlockPattern { "RandomSeed2", [] { return HostBlocks::random (2u); } },
                       BlockPattern { "RandomSeed3", [] { return HostBlocks::random (3u); } }),
    [] (const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------------
// Steady full-scale 997 Hz sines, stereo and mono: loudness, peaks, and a mono input mirrored to the
// right side of the rings and peaks.

struct SteadySineCase
{
    std::string name;
    int numChannels;
    double expectedLufs;   // loudness of the K-weighted sine summed over the measured channels
};

void PrintTo (const SteadySineCase& c, std::ostream* os) { *os << c.name; }

class SteadySine : public ::testing::TestWithParam<SteadySineCase>
{
};

TEST_P (SteadySine, MeasuresLoudnessAndPeaks)
{
    const auto& c = GetParam();
    const auto sine = steadySine (0.0, 3.5, c.numChannels);

    MeasurementEngine engine;
    engine.prepare (rate, 512, c.numChannels);

    feed (engine, sine.pointers(), 0, samples (0.4) - 1);
    EXPECT_EQ (freshFrame (engine).momentary, noValue) << "momentary needs 400 ms";
    feed (engine, sine.pointers(), samples (0.4) - 1, samples (3.0) - 1);
    const auto before = freshFrame (engine);
    EXPECT_NEAR (before.momentary, c.expectedLufs, 0.01);
    EXPECT_EQ (before.shortTerm, noValue) << "short-term needs 3 s";

    feed (engine, sine.pointers(), samples (3.0) - 1, sine.numSamples());
    const auto frame = freshFrame (engine);
    EXPECT_NEAR (frame.momentary, c.expectedLufs, 0.01);
    EXPECT_NEAR (frame.shortTerm, c.expectedLufs, 0.01);
    EXPECT_NEAR (frame.integrated, c.expectedLufs, 0.01);
    EXPECT_NEAR (frame.samplePeakL, 0.0, 0.001);
    EXPECT_GE (frame.truePeakL, frame.samplePeakL);
    EXPECT_NEAR (frame.truePeakL, 20.0 * std::log10 (1.0001), 0.003);
    EXPECT_EQ (frame.maxTruePeak, std::max (frame.truePeakL, frame.truePeakR));
    EXPECT_NEAR (frame.rmsL, -3.01, 0.01);

    EXPECT_EQ (frame.stereo, c.numChannels == 2);
    // Identical channels (or a mono input mirrored to the right): same figures on both sides.
    EXPECT_EQ (frame.samplePeakR, frame.samplePeakL);
    EXPECT_EQ (frame.truePeakR, frame.truePeakL);
    EXPECT_EQ (frame.rmsR, frame.rmsL);
    EXPECT_EQ (frame.correlation, 1.0);
    EXPECT_EQ (frame.width, 0.0);
}

INSTANTIATE_TEST_SUITE_P (Channels, SteadySine,
                          ::testing::Values (SteadySineCase { "Stereo", 2, -0.04 }, SteadySineCase { "Mono", 1, -3.05 }),
                          [] (const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------------

TEST (MeasurementEngine, SilenceMeasuresNothingAndFillsTheHistoryWithTheFloor)
{
    const std::vector<float> zeros (samples (3.55), 0.0f);
    MeasurementEngine engine;
    engine.prepare (rate, 512, 2);
    feed (engine, { zeros.data(), zeros.data() }, 0, zeros.size());

    const auto frame = freshFrame (engine);
    for (double value : { frame.momentary, frame.shortTerm, frame.integrated, frame.maxMomentary, frame.maxShortTerm,
                          frame.samplePeakL, frame.truePeakR, frame.maxTruePeak, frame.rmsL })
        EXPECT_EQ (value, noValue);
    EXPECT_EQ (frame.loudnessRange, 0.0);
    EXPECT_DOUBLE_EQ (frame.measuredSeconds, 3.5);
    EXPECT_EQ (bmtest::wholeHistory (engine), std::vector<float> (6, -120.0f));
}

TEST (MeasurementEngine, InactiveMeasuresLoudnessAndPeaksButRecordsNothing)
{
    const auto sine = steadySine (-10.0, 4.0, 2);
    MeasurementEngine engine;
    engine.prepare (rate, 512, 2);
    feed (engine, sine.pointers(), 0, sine.numSamples(), false);

    const auto frame = freshFrame (engine);
    EXPECT_NEAR (frame.momentary, -10.04, 0.01);
    EXPECT_NEAR (frame.shortTerm, -10.04, 0.01);
    EXPECT_NEAR (frame.samplePeakL, -10.0, 0.01);
    EXPECT_NEAR (frame.truePeakR, -10.0, 0.01);
    EXPECT_NEAR (frame.maxTruePeak, -10.0, 0.01);

    EXPECT_EQ (frame.maxMomentary, noValue);
    EXPECT_EQ (frame.maxShortTerm, noValue);
    EXPECT_EQ (frame.measuredSeconds, 0.0);
    EXPECT_EQ (frame.integrated, noValue);
    EXPECT_TRUE (bmtest::wholeHistory (engine).empty());
}

// A reset requested while audio flows takes effect at the start of the next host block: empty
// loudness state, momentary after 400 ms again, history after 3 s again.
TEST (MeasurementEngine, ResetRequestStartsTheMeasurementAgainAtTheNextBlock)
{
    const auto sine = steadySine (-20.0, 10.0, 2);
    const auto channels = sine.pointers();
    MeasurementEngine engine;
    engine.prepare (rate, 480, 2);
    feed (engine, channels, 0, samples (5.05));
    ASSERT_EQ (bmtest::wholeHistory (engine).size(), 21u);

    engine.requestReset();
    const std::size_t resetAt = samples (5.05);
    auto tenMs = HostBlocks::constant (480);
    const auto after = [&] (double seconds) { return resetAt + samples (seconds); };

    feed (engine, channels, resetAt, after (0.39), tenMs);
    auto frame = freshFrame (engine);
    EXPECT_EQ (frame.momentary, noValue);
    EXPECT_EQ (frame.shortTerm, noValue);
    EXPECT_EQ (frame.maxMomentary, noValue);
    EXPECT_EQ (frame.integrated, noValue);
    EXPECT_EQ (frame.loudnessRange, 0.0);
    EXPECT_DOUBLE_EQ (frame.measuredSeconds, 0.3);
    EXPECT_NEAR (frame.maxTruePeak, -20.0, 0.01) << "re-measured since the reset";

    feed (engine, channels, after (0.39), after (0.4), tenMs);
    EXPECT_NEAR (freshFrame (engine).momentary, -20.04, 0.01);

    feed (engine, channels, after (0.4), after (2.99), tenMs);
    EXPECT_TRUE (bmtest::wholeHistory (engine).empty());
    feed (engine, channels, after (2.99), after (3.0), tenMs);
    EXPECT_EQ (bmtest::wholeHistory (engine).size(), 1u);
    EXPECT_NEAR (freshFrame (engine).integrated, -20.04, 0.01);
}

// ---------------------------------------------------------------------------------------------------
// The 100 ms block follows the prepared rate; unusable rates fall back to 48 kHz.

struct RateCase
{
    std::string name;
    double requestedRate;
    double usedRate;
    int blockLength;
    double momentaryTolerance;   // the K-weighting's response at 997 Hz drifts at low rates
};

void PrintTo (const RateCase& c, std::ostream* os) { *os << c.name; }

class PreparedRate : public ::testing::TestWithParam<RateCase>
{
};

TEST_P (PreparedRate, SetsTheBlockLengthAndBinWidth)
{
    const auto& c = GetParam();
    const auto sine = steadySine (-20.0, 1.0, 2, 997.0, c.usedRate);
    const auto firstMomentary = (std::size_t) (4 * c.blockLength);

    MeasurementEngine engine;
    engine.prepare (c.requestedRate, 512, 2);
    feed (engine, sine.pointers(), 0, firstMomentary - 1);
    const auto before = freshFrame (engine);
    EXPECT_EQ (before.momentary, noValue);
    EXPECT_DOUBLE_EQ (before.binWidth, c.usedRate / 8192.0);

    feed (engine, sine.pointers(), firstMomentary - 1, firstMomentary);
    EXPECT_NEAR (freshFrame (engine).momentary, -20.04, c.momentaryTolerance);
}

INSTANTIATE_TEST_SUITE_P (Rates, PreparedRate,
                          ::testing::Values (RateCase { "Rate44100", 44100.0, 44100.0, 4410, 0.05 },
                                             RateCase { "Rate48000", 48000.0, 48000.0, 4800, 0.05 },
                                             RateCase { "Rate96000", 96000.0, 96000.0, 9600, 0.05 },
                                             RateCase { "Zero", 0.0, 48000.0, 4800, 0.05 },
                                             RateCase { "Negative", -44100.0, 48000.0, 4800, 0.05 },
                                             RateCase { "NotANumber", std::nan (""), 48000.0, 4800, 0.05 }),
                          [] (const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------------
// Low host rates are measured at the rate given. Where the K-weighting can be designed stable the
// loudness follows libebur128 (less its high-pass offset); below 3363.95 Hz it reads as nothing
// measured, and the peaks, levels and spectrum go on. Absurd rates are harmless.

TEST (MeasurementEngine, LowRatesAreMeasuredAtTheirTrueRate)
{
    for (double lowRate : { 3000.0, 4000.0, 6000.0 })
    {
        SCOPED_TRACE (lowRate);
        const auto sine = steadySine (-20.0, 4.0, 2, 997.0, lowRate);
        MeasurementEngine engine;
        engine.prepare (lowRate, 512, 2);
        feed (engine, sine.pointers(), 0, sine.numSamples());

        const auto frame = freshFrame (engine);
        EXPECT_DOUBLE_EQ (frame.binWidth, lowRate / 8192.0);
        EXPECT_NEAR (frame.samplePeakL, -20.0, 0.01);
        EXPECT_GE (frame.truePeakR, frame.samplePeakR);
        EXPECT_NEAR (frame.rmsL, -23.01, 0.01);
        EXPECT_EQ (frame.correlation, 1.0);

        if (lowRate < 3364.0)
        {
            for (double value : { frame.momentary, frame.shortTerm, frame.integrated, frame.maxMomentary, frame.maxShortTerm })
                EXPECT_EQ (value, noValue);
            EXPECT_EQ (frame.loudnessRange, 0.0);
            EXPECT_EQ (frame.measuredSeconds, 0.0);
            EXPECT_TRUE (bmtest::wholeHistory (engine).empty());
            continue;
        }

        const auto oracle = bmtest::measureWithLibebur128 (sine.pointers(), sine.numSamples(), lowRate, bmtest::OracleModes::integrated);
        const double expected = oracle.integratedLufs - bmtest::highPassNormalisationOffsetLu (lowRate);
        EXPECT_NEAR (frame.integrated, expected, 0.01);
        EXPECT_NEAR (frame.momentary, expected, 0.02);
        EXPECT_NEAR (frame.shortTerm, expected, 0.02);
        EXPECT_DOUBLE_EQ (frame.measuredSeconds, 4.0);
        EXPECT_EQ (bmtest::wholeHistory (engine).size(), 11u);
    }
}

TEST (MeasurementEngine, AbsurdRatesAreHarmless)
{
    const std::vector<float> samples (5000, 0.25f);
    for (double absurd : { 1e-300, 0.001, 1.0, 4.0, 1e12 })
    {
        SCOPED_TRACE (absurd);
        MeasurementEngine engine;
        engine.prepare (absurd, 512, 2);
        feed (engine, { samples.data(), samples.data() }, 0, samples.size());
        const auto frame = freshFrame (engine);
        EXPECT_NEAR (frame.samplePeakL, 20.0 * std::log10 (0.25), 1e-6);
        EXPECT_TRUE (std::isfinite (frame.binWidth));
        EXPECT_TRUE (std::isfinite (frame.correlation));
        for (float v : frame.spectrum)
            ASSERT_TRUE (std::isfinite (v));
        if (absurd < 3364.0)
        {
            EXPECT_EQ (frame.momentary, noValue);
            EXPECT_EQ (frame.integrated, noValue);
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// The measured channel count is clamped to 1..2; it decides how many channels the loudness sums.

struct ChannelCountCase
{
    std::string name;
    int preparedChannels;
    bool stereo;
    double expectedLufs;   // for identical full-scale channels
};

void PrintTo (const ChannelCountCase& c, std::ostream* os) { *os << c.name; }

class PreparedChannels : public ::testing::TestWithParam<ChannelCountCase>
{
};

TEST_P (PreparedChannels, AreClampedToMonoOrStereo)
{
    const auto& c = GetParam();
    const auto sine = steadySine (0.0, 1.0, 2);
    MeasurementEngine engine;
    engine.prepare (rate, 512, c.preparedChannels);
    feed (engine, sine.pointers(), 0, sine.numSamples());

    const auto frame = freshFrame (engine);
    EXPECT_EQ (frame.stereo, c.stereo);
    EXPECT_NEAR (frame.momentary, c.expectedLufs, 0.01);
    EXPECT_NEAR (frame.integrated, c.expectedLufs, 0.01);
}

INSTANTIATE_TEST_SUITE_P (Counts, PreparedChannels,
                          ::testing::Values (ChannelCountCase { "None", 0, false, -3.05 },
                                             ChannelCountCase { "One", 1, false, -3.05 },
                                             ChannelCountCase { "Two", 2, true, -0.04 },
                                             ChannelCountCase { "Six", 6, true, -0.04 }),
                          [] (const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------------
// Non-finite samples are measured as 0 everywhere: loudness, peaks, rings, history.

struct NonFiniteCase
{
    std::string name;
    float value;
    int channel;
};

void PrintTo (const NonFiniteCase& c, std::ostream* os) { *os << c.name; }

class NonFiniteInput : public ::testing::TestWithParam<NonFiniteCase>
{
};

TEST_P (NonFiniteInput, IsMeasuredAsZero)
{
    const auto& c = GetParam();
    auto clean = steadySine (-6.0, 3.6, 2, 440.0);
    for (std::size_t i = 0; i < clean.numSamples(); i += 997)
        clean.channels[(std::size_t) c.channel][i] = 0.0f;
    auto dirty = clean;
    for (std::size_t i = 0; i < clean.numSamples(); i += 997)
        dirty.channels[(std::size_t) c.channel][i] = c.value;

    const auto measure = [] (const bmtest::TestSignal& signal)
    {
        MeasurementEngine engine;
        engine.prepare (rate, 512, 2);
        feed (engine, signal.pointers(), 0, signal.numSamples());
        return std::make_pair (freshFrame (engine), bmtest::wholeHistory (engine));
    };

    const auto [dirtyFrame, dirtyHistory] = measure (dirty);
    const auto [cleanFrame, cleanHistory] = measure (clean);
    bmtest::expectSameFrame (dirtyFrame, cleanFrame);
    EXPECT_EQ (dirtyHistory, cleanHistory);
    EXPECT_NEAR (dirtyFrame.samplePeakL, -6.0, 0.01);
}

INSTANTIATE_TEST_SUITE_P (Values, NonFiniteInput,
                          ::testing::Values (NonFiniteCase { "NaNLeft", std::numeric_limits<float>::quiet_NaN(), 0 },
                                             NonFiniteCase { "InfinityRight", std::numeric_limits<float>::infinity(), 1 },
                                             NonFiniteCase { "MinusInfinityLeft", -std::numeric_limits<float>::infinity(), 0 }),
                          [] (const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------------

// Before the first prepare nothing is measured and nothing breaks; the first prepare starts clean.
TEST (MeasurementEngine, UnpreparedEngineIgnoresAudioAndGivesTheDefaultFrame)
{
    const auto sine = steadySine (0.0, 1.0, 2);
    MeasurementEngine engine;
    feed (engine, sine.pointers(), 0, sine.numSamples());
    engine.requestReset();
    feed (engine, sine.pointers(), 0, 1000);

    MeasurementFrame frame;
    frame.momentary = 3.0;
    frame.goniometerCount = 7;
    engine.buildFrame (frame, 0.033);
    bmtest::expectSameFrame (frame, MeasurementFrame {});

    std::vector<float> points (600, 5.0f);
    double span = -1.0;
    EXPECT_EQ (engine.getHistory (points.data(), 600, span), 0);
    EXPECT_EQ (span, 0.0);

    engine.prepare (rate, 512, 2);
    const auto first = freshFrame (engine);
    EXPECT_EQ (first.rmsL, noValue) << "audio fed before prepare left nothing in the rings";
    EXPECT_EQ (first.samplePeakL, noValue);
    EXPECT_EQ (first.momentary, noValue);
    EXPECT_DOUBLE_EQ (first.binWidth, 48000.0 / 8192.0);
}

// Host arguments without samples are ignored; a null right channel pointer falls back to the left.
TEST (MeasurementEngine, DegenerateHostBlocksAreHarmless)
{
    const auto sine = steadySine (-12.0, 0.5, 1);
    MeasurementEngine engine;
    engine.prepare (rate, 512, 2);

    const float* channels[] = { sine.channels[0].data(), nullptr };
    engine.process (nullptr, 2, 512, true);
    engine.process (channels, 0, 512, true);
    engine.process (channels, 2, 0, true);
    engine.process (channels, 2, -7, true);
    EXPECT_EQ (freshFrame (engine).samplePeakL, noValue);

    engine.process (channels, 2, (int) sine.numSamples(), true);
    const auto frame = freshFrame (engine);
    EXPECT_NEAR (frame.samplePeakL, -12.0, 0.01);
    EXPECT_EQ (frame.samplePeakR, frame.samplePeakL);
}

// The graph's history stops at three hours; the integrated loudness goes on past the first hour and the
// third. Run at a low rate, where three hours cost little to feed.
TEST (MeasurementEngine, HistoryStopsAtItsCapacityWhileIntegratedLoudnessGoesOn)
{
    constexpr double lowRate = 8000.0;
    MeasurementEngine engine;
    engine.prepare (lowRate, 4096, 1);

    // One hour at -20 dBFS, then louder: every block counts.
    const auto quiet = steadySine (-20.0, 10.0, 1, 997.0, lowRate);
    const auto loud = steadySine (-10.0, 10.0, 1, 997.0, lowRate);
    auto blocks = HostBlocks::constant (4096);
    const auto feedSeconds = [&] (const bmtest::TestSignal& tone, int seconds)
    {
        for (int s = 0; s < seconds; s += 10)
            feed (engine, tone.pointers(), 0, tone.numSamples(), blocks);
    };

    // The 36000th block completes 3600.3 s in.
    feedSeconds (quiet, 3610);
    const double firstHour = freshFrame (engine).integrated;
    EXPECT_NEAR (firstHour, -23.25, 0.1);
    feedSeconds (loud, 10800 - 3610);
    const auto atThreeHours = freshFrame (engine);
    // A third of the time 10 dB quieter: 10 log10((1 + 2 * 10) / 3) above the first hour.
    EXPECT_NEAR (atThreeHours.integrated, firstHour + 8.45, 0.05);
    EXPECT_GT (atThreeHours.shortTerm, firstHour + 9.0) << "the short-term path goes on measuring";

    feedSeconds (loud, 20);
    std::vector<float> points (600);
    double span = 0.0;
    EXPECT_EQ (engine.getHistory (points.data(), 600, span), 600);
    EXPECT_EQ (span, 10800.0);
    EXPECT_EQ (bmtest::wholeHistory (engine).size(), MeasurementEngine::historyCapacity);
    EXPECT_EQ (engine.getHistoryCount(), MeasurementEngine::historyCapacity);
    EXPECT_GT (freshFrame (engine).integrated, atThreeHours.integrated) << "twenty louder seconds past three hours";
}

} // namespace
