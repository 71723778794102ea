// The engine's display side: frame smoothing, per-frame peaks, stereo window, recompute timers,
// resets and preparations as the frame builder sees them, and the history read-out.

#include "EngineFeeding.h"

#include "measure/LoudnessGating.h"
#include "measure/MeasurementEngine.h"
#include "support/SignalSynthesis.h"

#include <gtest/gtest.h>

#include <algorithm>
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

constexpr double noValue = -std::numeric_limits<double>::infinity();
constexpr double rate = 48000.0;
constexpr double binFrequency = 170.0 * rate / 8192.0;   // 996.09375 Hz, exactly on a bin

std::size_t samples (double seconds, double sampleRate = rate) { return (std::size_t) std::lround (seconds * sampleRate); }

bmtest::TestSignal steadySine (double levelDb, double seconds, int numChannels = 2, double sampleRate = rate)
{
    return bmtest::sineSignal (sampleRate, binFrequency, 0.0,
                               std::vector<float> (samples (seconds, sampleRate), (float) bmtest::dbToGain (levelDb)),
                               numChannels);
}

MeasurementFrame frameAfter (MeasurementEngine& engine, double dt)
{
    MeasurementFrame frame;
    engine.buildFrame (frame, dt);
    return frame;
}

float dbToPower (float db) { return (float) std::pow (10.0, db / 10.0); }

// ---------------------------------------------------------------------------------------------------
// Smoothing: the first frame shows the spectrum as it is; later frames move towards a new level by
// 1 - exp(-dt / tau) in power, tau 0.06 s (spectrum), 3 s (average) and 0.3 s (bands), with dt
// clamped to [0, 0.5].

struct SmoothingCase
{
    std::string name;
    double dt;
    double effectiveDt;
};

void PrintTo (const SmoothingCase& c, std::ostream* os) { *os << c.name; }

class FrameSmoothing : public ::testing::TestWithParam<SmoothingCase>
{
protected:
    // Noise at -30 dBFS, then at -10 dBFS for long enough to fill the transform window.
    static const bmtest::TestSignal& steps()
    {
        static const auto signal = bmtest::noiseSignal (
            rate, 5u, bmtest::steppedEnvelope (rate, { { -30.0, 0.5 }, { -10.0, 0.5 } }, 0.0), 2);
        return signal;
    }

    template <std::size_t size>
    static void expectStep (const std::array<float, size>& actual, const std::array<float, size>& from,
                            const std::array<float, size>& to, double fraction, const char* what)
    {
        for (std::size_t i = 0; i < size; ++i)
        {
            SCOPED_TRACE (std::string (what) + " point " + std::to_string (i));
            if (fraction == 0.0)
            {
                EXPECT_EQ (actual[i], from[i]);
                continue;
            }
            const double expected = dbToPower (from[i]) + (dbToPower (to[i]) - dbToPower (from[i])) * fraction;
            EXPECT_NEAR (actual[i], 10.0 * std::log10 (expected), 0.002);
        }
    }
};

TEST_P (FrameSmoothing, MovesTowardsANewLevelInPower)
{
    const auto& c = GetParam();
    const auto channels = steps().pointers();
    const std::size_t stepAt = samples (0.5);

    MeasurementEngine engine;
    engine.prepare (rate, 512, 2);
    feed (engine, channels, 0, stepAt);
    const auto before = frameAfter (engine, 0.033);
    feed (engine, channels, stepAt, steps().numSamples());
    const auto after = frameAfter (engine, c.dt);

    // What the new level looks like unsmoothed: the first frame of an engine fed the same audio.
    MeasurementEngine reference;
    reference.prepare (rate, 512, 2);
    feed (reference, channels, 0, steps().numSamples());
    const auto target = frameAfter (reference, 0.033);
    ASSERT_GT (target.spectrum[200], before.spectrum[200] + 15.0f);

    const auto fraction = [&] (double tau) { return c.effectiveDt == 0.0 ? 0.0 : 1.0 - std::exp (-c.effectiveDt / tau); };
    expectStep (after.spectrum, before.spectrum, target.spectrum, fraction (0.06), "spectrum");
    expectStep (after.spectrumAverage, before.spectrumAverage, target.spectrum, fraction (3.0), "average");
    expectStep (after.bands, before.bands, target.bands, fraction (0.3), "bands");
}

INSTANTIATE_TEST_SUITE_P (TimeSteps, FrameSmoothing,
                          ::testing::Values (SmoothingCase { "OneSpectrumTimeConstant", 0.06, 0.06 },
                                             SmoothingCase { "OneBandsTimeConstant", 0.3, 0.3 },
                                             SmoothingCase { "StalledTimerClampedToHalfASecond", 10.0, 0.5 },
                                             SmoothingCase { "NegativeStepLeavesItUnchanged", -1.0, 0.0 },
                                             SmoothingCase { "NotANumberLeavesItUnchanged", std::nan (""), 0.0 }),
                          [] (const auto& info) { return info.param.name; });

TEST (FrameSpectrum, FirstFrameShowsTheMidSignalUnsmoothed)
{
    const auto sine = steadySine (0.0, 0.5);
    MeasurementEngine engine;
    engine.prepare (rate, 512, 2);
    feed (engine, sine.pointers(), 0, sine.numSamples());

    const auto frame = frameAfter (engine, 0.033);
    EXPECT_DOUBLE_EQ (frame.binWidth, 5.859375);
    EXPECT_NEAR (frame.bands[17], 0.0, 0.01) << "the sine's three bins lie in the 1 kHz band";
    EXPECT_EQ (frame.spectrumAverage, frame.spectrum);
}

// A new preparation restarts the smoothing: its first frame equals that of a fresh engine, whatever
// the old preparation's frames had accumulated.
TEST (FrameSpectrum, NewPreparationRestartsTheSmoothing)
{
    for (double secondRate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (secondRate);
        const auto loud = bmtest::noiseSignal (rate, 8u, std::vector<float> (samples (1.0), 0.5f), 2);
        const auto quiet = steadySine (-40.0, 0.5, 2, secondRate);

        MeasurementEngine engine;
        engine.prepare (rate, 512, 2);
        feed (engine, loud.pointers(), 0, loud.numSamples());
        frameAfter (engine, 0.033);
        frameAfter (engine, 0.033);

        engine.prepare (secondRate, 512, 2);
        feed (engine, quiet.pointers(), 0, quiet.numSamples());
        const auto restarted = frameAfter (engine, 0.06);

        MeasurementEngine fresh;
        fresh.prepare (secondRate, 512, 2);
        feed (fresh, quiet.pointers(), 0, quiet.numSamples());
        bmtest::expectSameFrame (restarted, frameAfter (fresh, 0.06));
    }
}

// ---------------------------------------------------------------------------------------------------

TEST (FramePeaks, AreTakenByExactlyOneFrame)
{
    const auto sine = steadySine (-6.0, 0.5);
    MeasurementEngine engine;
    engine.prepare (rate, 512, 2);
    feed (engine, sine.pointers(), 0, sine.numSamples());

    const auto first = frameAfter (engine, 0.033);
    const auto second = frameAfter (engine, 0.033);
    EXPECT_NEAR (first.samplePeakL, -6.0, 0.01);
    EXPECT_NEAR (first.truePeakR, -6.0, 0.01);
    for (double peak : { second.samplePeakL, second.samplePeakR, second.truePeakL, second.truePeakR })
        EXPECT_EQ (peak, noValue);
    EXPECT_EQ (second.maxTruePeak, first.maxTruePeak);
    EXPECT_NEAR (second.maxTruePeak, -6.0, 0.01);
}

// ---------------------------------------------------------------------------------------------------
// The stereo measures cover the newest lround(0.3 rate) samples, at most 32767: a full-scale square
// followed by n - 1 zeros leaves exactly one square sample in the window.

struct WindowCase
{
    std::string name;
    double sampleRate;
    int windowLength;
};

void PrintTo (const WindowCase& c, std::ostream* os) { *os << c.name; }

class StereoWindow : public ::testing::TestWithParam<WindowCase>
{
};

TEST_P (StereoWindow, CoversTheNewestSamples)
{
    const auto& c = GetParam();
    const auto n = (std::size_t) c.windowLength;
    std::vector<float> signal (n + 1000, 1.0f);
    for (std::size_t i = 1; i < signal.size(); i += 2)
        signal[i] = -1.0f;
    signal.resize (2 * n + 1000, 0.0f);

    MeasurementEngine engine;
    engine.prepare (c.sampleRate, 512, 2);
    const std::vector<const float*> channels { signal.data(), signal.data() };
    feed (engine, channels, 0, signal.size() - 1);
    auto frame = frameAfter (engine, 0.033);
    EXPECT_NEAR (frame.rmsL, -10.0 * std::log10 ((double) n), 1e-6);
    EXPECT_FALSE (frame.silent);

    feed (engine, channels, signal.size() - 1, signal.size());
    frame = frameAfter (engine, 0.033);
    EXPECT_EQ (frame.rmsL, noValue);
    EXPECT_TRUE (frame.silent);
}

INSTANTIATE_TEST_SUITE_P (Rates, StereoWindow,
                          ::testing::Values (WindowCase { "Rate44100", 44100.0, 13230 },
                                             WindowCase { "Rate48000", 48000.0, 14400 },
                                             WindowCase { "Rate96000", 96000.0, 28800 },
                                             WindowCase { "Rate192000", 192000.0, 32767 }),
                          [] (const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------------
// Stereo figures of typical inputs.

struct StereoCase
{
    std::string name;
    double leftDb, rightDb;   // levels of the same sine; -infinity for silence
    bool invertRight;
    int channels;             // prepared and fed
    bool stereo, silent, rightHeard;
    double balance, correlation, width;
};

void PrintTo (const StereoCase& c, std::ostream* os) { *os << c.name; }

class StereoFigures : public ::testing::TestWithParam<StereoCase>
{
};

TEST_P (StereoFigures, FollowTheChannels)
{
    const auto& c = GetParam();
    auto signal = steadySine (0.0, 0.5);
    const auto scale = [] (std::vector<float>& channel, double db, bool invert)
    {
        const auto gain = (float) (bmtest::dbToGain (db) * (invert ? -1.0 : 1.0));
        for (float& x : channel)
            x *= gain;
    };
    scale (signal.channels[0], c.leftDb, false);
    scale (signal.channels[1], c.rightDb, c.invertRight);

    MeasurementEngine engine;
    engine.prepare (rate, 512, c.channels);
    auto channels = signal.pointers();
    channels.resize ((std::size_t) c.channels);
    feed (engine, channels, 0, signal.numSamples());
    const auto frame = frameAfter (engine, 0.033);

    EXPECT_EQ (frame.stereo, c.stereo);
    EXPECT_EQ (frame.silent, c.silent);
    EXPECT_EQ (std::isfinite (frame.rmsL), std::isfinite (c.leftDb));
    EXPECT_EQ (std::isfinite (frame.rmsR), c.rightHeard);
    EXPECT_NEAR (frame.balance, c.balance, 0.01);
    EXPECT_NEAR (frame.correlation, c.correlation, 1e-6);
    EXPECT_NEAR (frame.width, c.width, 1e-4);
    if (c.silent)
        EXPECT_EQ (frame.goniometerCount, 0);
    else
        EXPECT_GT (frame.goniometerCount, 300);
}

INSTANTIATE_TEST_SUITE_P (
    Inputs, StereoFigures,
    ::testing::Values (StereoCase { "Silence", noValue, noValue, false, 2, true, true, false, 0.0, 1.0, 0.0 },
                       StereoCase { "LeftOnly", 0.0, noValue, false, 2, true, false, false, 0.0, 1.0, 1.0 },
                       StereoCase { "RightLouderBySixDb", -6.0206, 0.0, false, 2, true, false, true, 6.0206, 1.0, 0.5 },
                       StereoCase { "OppositePolarity", 0.0, 0.0, true, 2, true, false, true, 0.0, -1.0, 1.0 },
                       // One input channel is mirrored to the right side.
                       StereoCase { "MonoEngine", 0.0, noValue, false, 1, false, false, true, 0.0, 1.0, 0.0 }),
    [] (const auto& info) { return info.param.name; });

// The goniometer samples only the newest 4096 samples of the window: left-only audio before them
// leaves no trace when they are mono.
TEST (FrameGoniometer, SamplesTheNewest4096Samples)
{
    std::vector<float> left (samples (0.5) + 4096), right (left.size(), 0.0f);
    for (std::size_t i = 0; i < left.size(); ++i)
        left[i] = (float) std::sin (0.05 * (double) i);
    std::copy (left.end() - 4096, left.end(), right.end() - 4096);

    MeasurementEngine engine;
    engine.prepare (rate, 512, 2);
    feed (engine, { left.data(), right.data() }, 0, left.size() - 4096);
    auto frame = frameAfter (engine, 0.033);
    ASSERT_EQ (frame.goniometerCount, 384);
    for (int p = 0; p < frame.goniometerCount; ++p)
        EXPECT_FLOAT_EQ (frame.goniometer[(std::size_t) (2 * p)], -frame.goniometer[(std::size_t) (2 * p + 1)])
            << "left only lies on x = -y";

    feed (engine, { left.data(), right.data() }, left.size() - 4096, left.size());
    frame = frameAfter (engine, 0.033);
    ASSERT_EQ (frame.goniometerCount, 384);
    for (int p = 0; p < frame.goniometerCount; ++p)
        EXPECT_EQ (frame.goniometer[(std::size_t) (2 * p)], 0.0f) << "mono lies on x = 0";
}

// ---------------------------------------------------------------------------------------------------

// A prepare clears the rings: the window holds the new audio and zeros, never the old audio.
TEST (FrameRings, PrepareClearsTheRings)
{
    std::vector<float> square (samples (1.0));
    for (std::size_t i = 0; i < square.size(); ++i)
        square[i] = (i % 2 == 0) ? 1.0f : -1.0f;
    const std::vector<const float*> channels { square.data(), square.data() };

    MeasurementEngine engine;
    engine.prepare (rate, 512, 2);
    feed (engine, channels, 0, square.size());
    EXPECT_NEAR (frameAfter (engine, 0.033).rmsL, 0.0, 1e-6);

    engine.prepare (rate, 512, 2);
    feed (engine, channels, 0, 4800);
    EXPECT_NEAR (frameAfter (engine, 0.033).rmsL, 10.0 * std::log10 (4800.0 / 14400.0), 1e-6);
}

// The integrated loudness and the loudness range are those of the last completed block: the next
// frame shows them, however little frame time has passed.
TEST (FrameLoudness, ShowsTheLastCompletedBlock)
{
    const auto quiet = steadySine (-20.0, 5.0);
    const auto varied = bmtest::sineSignal (
        rate, 997.0, 0.0, bmtest::steppedEnvelope (rate, { { -30.0, 1.0 }, { -5.0, 1.0 }, { -25.0, 1.0 } }, 0.0), 2);

    MeasurementEngine engine;
    engine.prepare (rate, 512, 2);
    feed (engine, quiet.pointers(), 0, quiet.numSamples());
    const auto first = frameAfter (engine, 0.0);
    EXPECT_NEAR (first.integrated, -20.04, 0.01);
    EXPECT_NEAR (first.loudnessRange, 0.0, 0.01);

    feed (engine, varied.pointers(), 0, varied.numSamples());
    const auto frame = frameAfter (engine, 0.0);
    EXPECT_GT (frame.integrated, first.integrated + 1.0);
    EXPECT_GT (frame.loudnessRange, 3.0);
}

// ---------------------------------------------------------------------------------------------------
// After a reset the next frame recomputes the integrated loudness and the loudness range, whether or
// not frames were built meanwhile, even when the history has regrown to the length it had before.

struct ResetCase
{
    std::string name;
    bool framesThroughout;
};

void PrintTo (const ResetCase& c, std::ostream* os) { *os << c.name; }

class FrameAfterReset : public ::testing::TestWithParam<ResetCase>
{
};

TEST_P (FrameAfterReset, RecomputesIntegratedAndRange)
{
    const auto varied = bmtest::sineSignal (
        rate, 997.0, 0.0,
        bmtest::steppedEnvelope (rate, { { -30.0, 4.0 }, { -8.0, 4.0 }, { -30.0, 4.0 }, { -8.0, 4.0 }, { -20.0, 4.0 } }, 0.0), 2);
    const auto steady = steadySine (-20.0, 20.0);
    auto blocks = bmtest::HostBlocks::constant (1600);   // one 30 Hz frame of audio

    MeasurementEngine engine;
    engine.prepare (rate, 1600, 2);
    const auto run = [&] (const bmtest::TestSignal& signal, std::size_t begin, std::size_t end)
    {
        for (std::size_t start = begin; start < end; start += 1600)
        {
            feed (engine, signal.pointers(), start, std::min (start + 1600, end), blocks);
            if (GetParam().framesThroughout)
                frameAfter (engine, 1.0 / 30.0);
        }
    };

    run (varied, 0, varied.numSamples());
    const auto before = frameAfter (engine, 0.5);
    ASSERT_GT (before.loudnessRange, 10.0);
    const auto countBefore = bmtest::wholeHistory (engine).size();

    engine.requestReset();
    run (steady, 0, 1600);
    if (GetParam().framesThroughout)
    {
        const auto justAfter = frameAfter (engine, 1.0 / 30.0);
        EXPECT_EQ (justAfter.integrated, noValue);
        EXPECT_EQ (justAfter.loudnessRange, 0.0);
    }

    run (steady, 1600, steady.numSamples());
    ASSERT_EQ (bmtest::wholeHistory (engine).size(), countBefore) << "the history regrew to its old length";
    const auto after = frameAfter (engine, 1.0 / 30.0);
    EXPECT_NEAR (after.loudnessRange, 0.0, 0.01);
    EXPECT_NEAR (after.integrated, -20.04, 0.01);
}

INSTANTIATE_TEST_SUITE_P (Readers, FrameAfterReset,
                          ::testing::Values (ResetCase { "FramesThroughout", true }, ResetCase { "NoFramesMeanwhile", false }),
                          [] (const auto& info) { return info.param.name; });

// A reset asked for while the audio thread does not run (a host that calls no block while stopped):
// the frames and the history read-out show what the reset will leave, from the request on, never the
// old figures again; what the reset keeps (spectrum, per-frame peaks, stereo) goes on.
TEST (FrameWhileResetPending, ShowsWhatTheResetLeaves)
{
    const auto sine = steadySine (-20.0, 20.0);
    MeasurementEngine engine;
    engine.prepare (rate, 512, 2);
    feed (engine, sine.pointers(), 0, sine.numSamples());

    const auto before = freshFrame (engine);
    ASSERT_NEAR (before.integrated, -20.04, 0.01);
    ASSERT_GT (before.maxTruePeak, -21.0);
    ASSERT_GT (engine.getHistoryCount(), 0u);

    engine.requestReset();
    EXPECT_TRUE (engine.isResetPending());
    for (const double dt : { 1.0 / 30.0, 0.5, 0.5 })
    {
        SCOPED_TRACE ("a frame " + std::to_string (dt) + " s on, no block processed");
        const auto frame = frameAfter (engine, dt);
        EXPECT_EQ (frame.momentary, noValue);
        EXPECT_EQ (frame.shortTerm, noValue);
        EXPECT_EQ (frame.integrated, noValue);
        EXPECT_EQ (frame.loudnessRange, 0.0);
        EXPECT_EQ (frame.maxMomentary, noValue);
        EXPECT_EQ (frame.maxShortTerm, noValue);
        EXPECT_EQ (frame.maxTruePeak, noValue);
        EXPECT_EQ (frame.measuredSeconds, 0.0);
        EXPECT_EQ (frame.spectrum, before.spectrum) << "the reset keeps the spectrum";
        EXPECT_EQ (frame.rmsL, before.rmsL) << "and the stereo window";

        EXPECT_EQ (engine.getHistoryCount(), 0u);
        float points[600];
        double span = -1.0;
        EXPECT_EQ (engine.getHistory (points, 600, span), 0);
        EXPECT_EQ (span, 0.0);
    }

    // The audio thread performs it: from then on the figures are the new measurement's.
    feed (engine, sine.pointers(), 0, samples (0.1));
    EXPECT_FALSE (engine.isResetPending());
    const auto after = frameAfter (engine, 0.5);
    EXPECT_EQ (after.integrated, noValue);
    EXPECT_DOUBLE_EQ (after.measuredSeconds, 0.1);
    EXPECT_GT (after.maxTruePeak, -21.0);

    // A preparation resets too, and serves a request made before it.
    engine.requestReset();
    engine.prepare (rate, 512, 2);
    EXPECT_FALSE (engine.isResetPending());
}

// Samples near the float limit (+770 dBFS): the mid ring, the transform and the stereo sums would
// overflow a float; the frame shows finite figures, and a spectrum that follows the audio again once
// it is ordinary (an infinity or NaN in the power smoothing would stay there for good).
TEST (FrameNearFloatLimit, FiguresStayFiniteAndTheSpectrumRecovers)
{
    const auto ordinary = steadySine (-20.0, 1.0);
    auto huge = steadySine (0.0, 1.0);
    for (auto& x : huge.channels[0])
        x *= 3e38f;
    for (auto& x : huge.channels[1])
        x *= 3e38f;

    MeasurementEngine engine;
    engine.prepare (rate, 512, 2);
    feed (engine, ordinary.pointers(), 0, ordinary.numSamples());
    const auto normal = frameAfter (engine, 0.5);

    feed (engine, huge.pointers(), 0, huge.numSamples());
    const auto loud = frameAfter (engine, 0.5);
    const double limitDb = 20.0 * std::log10 (3e38);
    EXPECT_NEAR (loud.width, 0.0, 1e-9);
    EXPECT_NEAR (loud.correlation, 1.0, 1e-9);
    EXPECT_NEAR (loud.rmsL, limitDb - 3.0103, 0.01);
    EXPECT_TRUE (std::isfinite (loud.truePeakL));
    EXPECT_TRUE (std::isfinite (loud.maxTruePeak));
    EXPECT_GT (loud.maxTruePeak, limitDb - 0.1);
    for (std::size_t i = 0; i < loud.spectrum.size(); ++i)
        ASSERT_TRUE (std::isfinite (loud.spectrum[i]) && std::isfinite (loud.spectrumAverage[i])) << "point " << i;
    const auto loudest = *std::max_element (loud.spectrum.begin(), loud.spectrum.end());
    EXPECT_GT (loudest, 300.0f) << "far above full scale, not an empty spectrum";

    // A quarter-rate sine at 45 degrees whose samples are near the limit peaks 3 dB above them,
    // beyond what a float holds: the true peak stays at the largest float (+770.6 dBTP).
    std::vector<float> quarterRate (4800);
    for (std::size_t i = 0; i < quarterRate.size(); ++i)
        quarterRate[i] = (i / 2) % 2 == 0 ? 3.3e38f : -3.3e38f;
    feed (engine, { quarterRate.data(), quarterRate.data() }, 0, quarterRate.size());
    const auto over = frameAfter (engine, 0.5);
    const double largestFloatDb = 20.0 * std::log10 ((double) std::numeric_limits<float>::max());
    EXPECT_NEAR (over.truePeakL, largestFloatDb, 1e-3);
    EXPECT_NEAR (over.maxTruePeak, largestFloatDb, 1e-3);

    // The smoothing falls from the largest float's power (+385 dB) at its own pace: about 36 dB per
    // 0.5 s for the fast spectrum, 7 dB for the bands.
    feed (engine, ordinary.pointers(), 0, ordinary.numSamples());
    MeasurementFrame again;
    for (int k = 0; k < 80; ++k)
        again = frameAfter (engine, 0.5);
    const auto peakPoint = (std::size_t) (std::max_element (normal.spectrum.begin(), normal.spectrum.end()) - normal.spectrum.begin());
    EXPECT_NEAR (again.spectrum[peakPoint], normal.spectrum[peakPoint], 0.5) << "the fast spectrum is back";
    EXPECT_NEAR (again.bands[17], normal.bands[17], 0.5) << "the 1 kHz band is back";
}

// The range the frames show is the range of the whole history, however far it grew between two
// frames, within the range histogram's resolution (0.001 LU).
class FrameLoudnessRange : public ::testing::TestWithParam<double>
{
};

TEST_P (FrameLoudnessRange, IsTheRangeOfTheWholeHistory)
{
    const double secondsBetweenChecks = GetParam();
    std::vector<bmtest::LevelSegment> segments;
    for (int s = 0; s < 40; ++s)
        segments.push_back ({ -35.0 + (double) ((s * 11) % 27), 1.0 });
    const auto signal = bmtest::noiseSignal (rate, 4u, bmtest::steppedEnvelope (rate, segments, 0.0), 2);

    MeasurementEngine engine;
    engine.prepare (rate, 512, 2);
    const auto step = samples (secondsBetweenChecks);
    int checks = 0;
    for (std::size_t start = 0; start + step <= signal.numSamples(); start += step)
    {
        feed (engine, signal.pointers(), start, start + step);
        const auto frame = frameAfter (engine, 0.5);
        const auto history = bmtest::wholeHistory (engine);
        if (history.size() < 2)
            continue;
        ++checks;
        EXPECT_NEAR (frame.loudnessRange, bm::computeLoudnessRange (history.data(), history.size()), 0.001 + 1e-9)
            << history.size() << " values";
    }
    EXPECT_GE (checks, 3);
}

INSTANTIATE_TEST_SUITE_P (Growth, FrameLoudnessRange, ::testing::Values (0.2, 1.1, 9.0),
                          [] (const auto& info) { return "Every" + std::to_string ((int) (info.param * 10)) + "Tenths"; });

// A history that grew long without frames is shown whole by the first frame: the range is kept as the
// values arrive, not worked out by the frames.
TEST (FrameLoudnessRange, FirstFrameAfterALongHistoryShowsAllOfIt)
{
    constexpr double lowRate = 8000.0;
    std::vector<bmtest::LevelSegment> segments;
    for (int s = 0; s < 100; ++s)
        segments.push_back ({ -35.0 + (double) ((s * 11) % 27), 10.0 });
    const auto signal = bmtest::sineSignal (lowRate, 440.0, 0.0, bmtest::steppedEnvelope (lowRate, segments, 0.0), 1);

    MeasurementEngine engine;
    engine.prepare (lowRate, 4096, 1);
    feed (engine, signal.pointers(), 0, signal.numSamples());
    const auto history = bmtest::wholeHistory (engine);
    ASSERT_GT (history.size(), 8192u);
    const double expected = bm::computeLoudnessRange (history.data(), history.size());
    ASSERT_GT (expected, 5.0);
    EXPECT_NEAR (frameAfter (engine, 1.0 / 30.0).loudnessRange, expected, 0.001 + 1e-9);
}

TEST (FrameSettings, SpectrumModeIsClampedAndUsed)
{
    const auto noise = bmtest::noiseSignal (rate, 9u, std::vector<float> (samples (0.5), 0.3f), 2);
    MeasurementEngine engine;
    EXPECT_EQ (engine.getSpectrumMode(), 3);

    std::vector<std::array<float, bm::logSpectrumPoints>> spectra;
    for (const auto& [requested, used] : std::vector<std::pair<int, int>> { { -3, 0 }, { 2, 2 }, { 9, 4 } })
    {
        engine.setSpectrumMode (requested);
        EXPECT_EQ (engine.getSpectrumMode(), used);
        engine.prepare (rate, 512, 2);
        feed (engine, noise.pointers(), 0, noise.numSamples());
        spectra.push_back (frameAfter (engine, 0.033).spectrum);
    }
    EXPECT_NE (spectra[0], spectra[1]);
    EXPECT_NE (spectra[1], spectra[2]);
}

// ---------------------------------------------------------------------------------------------------
// History read-out: each point is the largest value of a bucket of ceil(count / maxPoints) values.

struct HistoryCase
{
    std::string name;
    int maxPoints;
    int expectedPoints;
    int bucket;
};

void PrintTo (const HistoryCase& c, std::ostream* os) { *os << c.name; }

class HistoryReadout : public ::testing::TestWithParam<HistoryCase>
{
protected:
    // 1000 values (100 s of history after the first 3 s) of a level that moves every second.
    static MeasurementEngine& engine()
    {
        static MeasurementEngine* filled = []
        {
            std::vector<bmtest::LevelSegment> segments;
            for (int s = 0; s < 103; ++s)
                segments.push_back ({ -40.0 + (double) ((s * 7) % 31), s < 102 ? 1.0 : 0.95 });
            const auto signal = bmtest::sineSignal (rate, 997.0, 0.0, bmtest::steppedEnvelope (rate, segments, 0.0), 1);
            auto* e = new MeasurementEngine();
            e->prepare (rate, 512, 1);
            feed (*e, signal.pointers(), 0, signal.numSamples());
            return e;
        }();
        return *filled;
    }
};

TEST_P (HistoryReadout, TakesTheMaximumOfEachBucket)
{
    const auto& c = GetParam();
    const auto raw = bmtest::wholeHistory (engine());
    ASSERT_EQ (raw.size(), 1000u);
    EXPECT_EQ (engine().getHistoryCount(), 1000u);

    std::vector<float> points (1001, 99.0f);
    double span = 0.0;
    const int n = engine().getHistory (points.data(), c.maxPoints, span);
    EXPECT_EQ (n, c.expectedPoints);
    EXPECT_EQ (span, 100.0);
    for (int k = 0; k < n; ++k)
    {
        const auto from = raw.begin() + k * c.bucket;
        const auto to = raw.begin() + std::min ((k + 1) * c.bucket, 1000);
        EXPECT_EQ (points[(std::size_t) k], *std::max_element (from, to)) << "point " << k;
    }
    EXPECT_EQ (points[(std::size_t) n], 99.0f) << "nothing written past the points";
}

INSTANTIATE_TEST_SUITE_P (Sizes, HistoryReadout,
                          ::testing::Values (HistoryCase { "SixHundredPoints", 600, 500, 2 },
                                             HistoryCase { "OnePointPerValue", 1000, 1000, 1 },
                                             HistoryCase { "SevenPoints", 7, 7, 143 },
                                             HistoryCase { "OnePoint", 1, 1, 1000 },
                                             HistoryCase { "NoPoints", 0, 0, 1 },
                                             HistoryCase { "NegativePoints", -3, 0, 1 }),
                          [] (const auto& info) { return info.param.name; });

TEST (HistoryReadout, EmptyHistoryGivesNoPoints)
{
    const auto sine = steadySine (-20.0, 2.9);
    MeasurementEngine engine;
    engine.prepare (rate, 512, 2);
    feed (engine, sine.pointers(), 0, sine.numSamples());

    std::vector<float> points (600, 99.0f);
    double span = -1.0;
    EXPECT_EQ (engine.getHistory (points.data(), 600, span), 0);
    EXPECT_EQ (span, 0.0);
    EXPECT_EQ (points[0], 99.0f);
    EXPECT_EQ (engine.getHistory (nullptr, 600, span), 0);
    EXPECT_EQ (engine.getHistoryCount(), 0u);
}

} // namespace
