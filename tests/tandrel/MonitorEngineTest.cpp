#include "EngineFeed.h"

#include "support/SignalSynthesis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

namespace
{

using bttest::Channels;
using bttest::constantChannels;
using bttest::processInBlocks;
using bttest::referenceOf;

constexpr double rate = 48000.0;
constexpr double dimGain = 0.2511886431509580;   // 10^-0.6

/** A reference whose sample i holds the value i (exact in a float below 2^24), on both channels. */
std::shared_ptr<bt::ReferenceBuffer> countingReference (std::size_t length, double lufs = -14.0)
{
    std::vector<float> ramp (length);
    for (std::size_t i = 0; i < length; ++i)
        ramp[i] = (float) i;
    return referenceOf (ramp, ramp, rate, lufs);
}

class MonitorEngineTest : public testing::Test
{
protected:
    void prepare (int blockSize = 512, int channels = 2) { engine.prepare (rate, blockSize, channels); }

    /** `count` samples of A at `value` on `channels` channels, in blocks of `blockSize`. */
    Channels run (std::size_t count, float value = 1.0f, int channels = 2, int blockSize = 512)
    {
        return processInBlocks (engine, constantChannels (channels, count, value), rate, transport, blockSize);
    }

    bt::MonitorEngine engine;
    bt::HostTransport transport { true, 0.0 };
};

// A falls and B rises linearly over 384 samples at 48 kHz; switching back half-way reverses from there.
TEST_F (MonitorEngineTest, CrossfadeIsLinearOver8Milliseconds)
{
    prepare();
    engine.setReference (referenceOf (std::vector<float> (48000, 0.25f), std::vector<float> (48000, 0.25f), rate, -20.0));
    run (512);
    engine.source.store (1);
    const auto out = run (192);
    for (int k = 0; k < 192; ++k)
    {
        const double weightB = (k + 1) / 384.0;
        ASSERT_NEAR (out[0][(size_t) k], 0.25 * weightB + (1.0 - weightB), 1e-6) << k;
        ASSERT_EQ (out[0][(size_t) k], out[1][(size_t) k]);
    }

    engine.source.store (0);
    const auto back = run (256);
    for (int k = 0; k < 256; ++k)
    {
        const double weightB = std::max (0.5 - (k + 1) / 384.0, 0.0);
        ASSERT_NEAR (back[0][(size_t) k], 0.25 * weightB + (1.0 - weightB), 1e-6) << k;
    }
    EXPECT_EQ (back[0][255], 1.0f);
}

// A gain step glides with a 20 ms time constant: 63 % of it after 960 samples.
TEST_F (MonitorEngineTest, GainStepGlidesWithTwentyMillisecondTimeConstant)
{
    engine.source.store (1);
    prepare();
    engine.setReference (referenceOf (std::vector<float> (96000, 1.0f), std::vector<float> (96000, 1.0f), rate, -20.0));
    EXPECT_EQ (run (64)[0][0], 1.0f);   // B heard at once after a prepare while B is selected

    engine.trimDb.store (-20.0);
    const auto out = run (960, 0.0f);
    const double done = (1.0 - out[0][959]) / (1.0 - 0.1);
    EXPECT_NEAR (done, 1.0 - std::exp (-1.0), 1e-3);
    EXPECT_NEAR (run (48000, 0.0f)[0].back(), 0.1, 1e-6);
}

TEST_F (MonitorEngineTest, DimAndMono)
{
    prepare();
    engine.mode.store (2);
    EXPECT_NEAR (run (48000)[0].back(), dimGain, 1e-6);
    engine.mode.store (0);
    EXPECT_NEAR (run (48000)[1].back(), 1.0, 1e-6);

    engine.mode.store (1);
    Channels audio { std::vector<float> (512, 1.0f), std::vector<float> (512, 0.0f) };
    const auto mono = processInBlocks (engine, audio, rate, transport, 512);
    EXPECT_EQ (mono[0][511], 0.5f);
    EXPECT_EQ (mono[1][511], 0.5f);

    engine.mode.store (7);   // anything else is stereo
    const auto stereo = processInBlocks (engine, audio, rate, transport, 512);
    EXPECT_EQ (stereo[0][511], 1.0f);
    EXPECT_EQ (stereo[1][511], 0.0f);
}

// Level match turns the louder side down to the quieter one and never turns anything up.
TEST_F (MonitorEngineTest, LevelMatchTargets)
{
    prepare();
    const auto sine = bmtest::sineSignal (rate, 1000.0, 0.0, std::vector<float> (48000 * 2, 0.5f), 2);

    auto gains = engine.getGains();
    EXPECT_FALSE (gains.hasTarget);   // nothing measured yet, no reference

    processInBlocks (engine, sine.channels, rate, transport, 512);
    const double lufsA = engine.getIntegratedLoudnessA();
    ASSERT_TRUE (std::isfinite (lufsA));

    struct Case { bool on; double lufsB; double trim; double matchA; double matchB; bool hasTarget; };
    const double unknown = -std::numeric_limits<double>::infinity();
    for (const auto c : { Case { true, lufsA - 4.0, 0.0, -4.0, 0.0, true }, Case { true, lufsA - 4.0, 2.0, -4.0, 0.0, true },
                          Case { true, lufsA + 3.0, -1.0, 0.0, -3.0, true }, Case { true, unknown, 2.0, 0.0, 0.0, false },
                          Case { false, lufsA - 4.0, 2.0, 0.0, 0.0, false } })
    {
        SCOPED_TRACE (testing::Message() << c.on << " " << c.lufsB - lufsA << " " << c.trim);
        engine.levelMatch.store (c.on);
        engine.trimDb.store (c.trim);
        engine.setReference (countingReference (10, c.lufsB));
        gains = engine.getGains();
        EXPECT_EQ (gains.hasTarget, c.hasTarget);
        EXPECT_NEAR (gains.matchA, c.matchA, 1e-9);
        EXPECT_NEAR (gains.matchB, c.matchB, 1e-9);
        EXPECT_NEAR (gains.a, c.matchA, 1e-9);
        EXPECT_NEAR (gains.b, c.trim + c.matchB, 1e-9);
        EXPECT_NEAR (gains.target, c.hasTarget ? std::min (lufsA, c.lufsB) : 0.0, 1e-9);
    }

    // The audio follows: A comes down by 4 dB.
    engine.levelMatch.store (true);
    engine.setReference (countingReference (10, lufsA - 4.0));
    transport.playing = false;   // keep the measurement as it is
    const auto out = run (48000);
    EXPECT_NEAR (out[0].back(), std::pow (10.0, -4.0 / 20.0), 1e-6);
}

// A host that prepares the plug-in again for the same rate and bus plays the same mix: the match holds
// while A is measured again. For another rate or bus (where A and B are heard otherwise) it is forgotten.
TEST (MonitorEngine, PrepareKeepsTheMatchOnlyForTheSameRateAndBus)
{
    const auto sine = bmtest::sineSignal (rate, 1000.0, 0.0, std::vector<float> (48000, 0.5f), 2);
    struct Case { double rate; int channels; bool kept; };
    for (const auto c : { Case { rate, 2, true }, Case { rate, 6, true }, Case { 44100.0, 2, false }, Case { rate, 1, false } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        bt::MonitorEngine engine;
        engine.prepare (rate, 512, 2);
        engine.levelMatch.store (true);
        auto reference = countingReference (10, -40.0);
        reference->analysis.lufsMono = -43.0;   // known on either bus
        engine.setReference (reference);
        bt::HostTransport transport { true, 0.0 };
        processInBlocks (engine, sine.channels, rate, transport, 512);
        const auto matched = engine.getGains();
        ASSERT_TRUE (matched.hasTarget);

        engine.prepare (c.rate, 512, c.channels);
        auto channels = constantChannels (c.channels, 512, 0.0f);
        processInBlocks (engine, channels, c.rate, transport, 512);
        EXPECT_EQ (engine.getIntegratedLoudnessA(), -std::numeric_limits<double>::infinity());   // measured anew
        const auto gains = engine.getGains();
        EXPECT_EQ (gains.hasTarget, c.kept);
        if (c.kept)
        {
            EXPECT_EQ (gains.matchA, matched.matchA);
        }
    }
}

// The reference follows the host timeline from the seek: host time T plays T - anchor + offset.
TEST_F (MonitorEngineTest, SeekLocksTheReferenceToTheHostTimeline)
{
    engine.source.store (1);
    prepare();
    EXPECT_EQ (engine.getReferencePosition(), -1.0);
    engine.setReference (countingReference ((std::size_t) (40 * rate)));

    transport = { false, 100.0 };
    run (512, 0.0f);
    engine.seek (30.0);
    EXPECT_EQ (engine.getReferencePosition(), 30.0);

    transport = { true, 100.0 };
    EXPECT_EQ (run (512, 0.0f)[0][0], (float) std::llround (30.0 * rate));

    // The host's jumps move B with them, each after the 8 ms (384 samples) fade from where B was.
    transport = { true, 95.0 };
    EXPECT_EQ (run (512, 0.0f)[0][400], (float) (std::llround (25.0 * rate) + 400));
    EXPECT_EQ (engine.getReferencePosition(), 25.0);   // at the latest block's first sample

    transport = { true, 60.0 };
    EXPECT_EQ (run (512, 0.0f)[0][511], 0.0f);
    EXPECT_EQ (engine.getReferencePosition(), 0.0);

    // The host starting in a block that straddles host time 70 s: silence, then the reference from its
    // first sample.
    transport = { false, 60.0 };
    run (1, 0.0f);
    transport = { true, 70.0 - 100.0 / rate };
    const auto straddle = run (512, 0.0f);
    EXPECT_EQ (straddle[0][99], 0.0f);
    EXPECT_EQ (straddle[0][100], 0.0f);
    EXPECT_EQ (straddle[0][101], 1.0f);
    EXPECT_EQ (straddle[1][511], 411.0f);

    // Past the end: silence, and the position stops at the duration.
    transport = { true, 200.0 };
    EXPECT_EQ (run (512, 0.0f)[0][511], 0.0f);
    EXPECT_EQ (engine.getReferencePosition(), 40.0);

    // Before any seek position the track is silent too, not looped.
    engine.seek (-3.0);
    EXPECT_EQ (engine.getReferencePosition(), 0.0);
}

// Positions no 64-bit index can hold (an infinite seek, absurd host times) are silence, as past the
// end; nothing overflows on the way (the sanitizer builds would say so).
TEST_F (MonitorEngineTest, UnreachablePositionsAreSilent)
{
    engine.source.store (1);
    prepare();
    engine.setReference (countingReference (48000));
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();

    struct Case { double seek; double hostTime; double position; };
    for (const auto c : { Case { inf, 0.0, 1.0 }, Case { nan, 0.0, 0.0 }, Case { 0.0, 1e15, 1.0 }, Case { 0.0, -1e15, 0.0 },
                          Case { 0.0, 1e300, 1.0 }, Case { 0.0, -inf, 0.0 }, Case { 0.0, nan, 0.0 },
                          Case { 9.3e18 / rate, 0.0, 1.0 } })
    {
        SCOPED_TRACE (testing::Message() << c.seek << " " << c.hostTime);
        transport = { false, 0.0 };
        run (1, 0.0f);
        engine.seek (c.seek);
        transport = { true, c.hostTime };
        const auto out = run (512, 0.0f);
        const bool sought = c.seek == 0.0 || std::isnan (c.seek);
        if (! (sought && c.hostTime == 0.0))
        {
            EXPECT_EQ (*std::max_element (out[0].begin(), out[0].end()), 0.0f);
        }
        EXPECT_EQ (engine.getReferencePosition(), c.position);
    }
}

// Just inside the 64-bit range: a first index of 2^63 - 1024 is representable, but the indices of a
// long block after it are not. The block is silence and no index arithmetic overflows (the UBSan build
// would stop on a signed overflow).
TEST_F (MonitorEngineTest, FirstIndexNearTheEndOfThe64BitRange)
{
    engine.source.store (1);
    prepare (512);   // the 4096-sample block goes through in pieces, each from a later first index
    // At 1024 Hz the position 2^53 - 1 s is sample 2^63 - 1024 exactly.
    std::vector<float> ones (1024, 1.0f);
    engine.setReference (referenceOf (ones, ones, 1024.0, -20.0));
    transport = { false, 0.0 };
    run (1, 0.0f);
    engine.seek (9007199254740991.0);
    transport = { true, 0.0 };
    const auto out = run (4096, 0.0f, 2, 4096);
    EXPECT_EQ (*std::max_element (out[0].begin(), out[0].end()), 0.0f);
    EXPECT_EQ (engine.getReferencePosition(), 1.0);
}

TEST_F (MonitorEngineTest, StoppedHostSilencesB)
{
    engine.source.store (1);
    prepare();
    engine.setReference (countingReference (48000));
    transport = { false, 0.5 };
    const auto out = run (512, 0.3f);
    EXPECT_EQ (*std::max_element (out[0].begin(), out[0].end()), 0.0f);
    EXPECT_EQ (*std::max_element (out[1].begin(), out[1].end()), 0.0f);

    engine.setReference (nullptr);   // no reference while playing: silence as well
    transport.playing = true;
    EXPECT_EQ (run (512, 0.3f)[1][100], 0.0f);
}

// Muting B (a reference that may no longer suit the host's rate) silences it until every mute is
// undone; the reference itself stays.
TEST_F (MonitorEngineTest, MutedReferenceIsSilentUntilEveryMuteIsUndone)
{
    engine.source.store (1);
    prepare();
    engine.setReference (countingReference (48000));
    engine.muteReference();
    engine.muteReference();
    for (int undone = 0; undone < 2; ++undone)
    {
        SCOPED_TRACE (undone);
        EXPECT_EQ (run (512, 0.5f)[0][511], 0.0f);
        EXPECT_NE (engine.getReference(), nullptr);
        engine.unmuteReference();
    }
    EXPECT_GT (run (512, 0.5f)[0][511], 1000.0f);
}

// A one-channel bus carries A's channel and B folded to mono, (L + R) / 2, in stereo and in mono mode
// alike. A six-channel bus comes out with channels 3 to 6 silent.
TEST_F (MonitorEngineTest, ChannelCounts)
{
    prepare (512, 1);
    EXPECT_EQ (run (512, 0.5f, 1)[0][511], 0.5f);

    engine.source.store (1);
    engine.mode.store (1);
    engine.setReference (referenceOf (std::vector<float> (48000, 1.0f), std::vector<float> (48000, 0.0f), rate, -20.0));
    prepare (512, 1);
    EXPECT_EQ (run (512, 0.5f, 1)[0][0], 0.5f);

    engine.source.store (0);
    engine.mode.store (0);
    prepare (512, 6);
    const auto six = run (512, 0.5f, 6);
    EXPECT_EQ (six[0][10], 0.5f);
    EXPECT_EQ (six[1][10], 0.5f);
    for (int c = 2; c < 6; ++c)
        EXPECT_EQ (*std::max_element (six[(size_t) c].begin(), six[(size_t) c].end()), 0.0f) << c;
}

// Whatever moves B while it is heard fades as the A/B switch does: the largest step between two samples
// around a change stays near the steady step of the music (a 100 Hz sine here), where a cut would jump
// by up to the whole swing.
TEST_F (MonitorEngineTest, ChangesWhileBIsHeardFadeWithoutClicks)
{
    const auto sine = [] (double frequency, double phase)
    {
        std::vector<float> v ((std::size_t) (20 * rate));
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = (float) (0.5 * std::sin (2.0 * M_PI * frequency * (double) i / rate + phase));
        return referenceOf (v, v, rate, -20.0);
    };
    const auto first = sine (100.0, 0.0);
    const auto inverted = sine (100.0, M_PI);
    const auto other = sine (100.0, 2.0);

    // Each change is followed by `samples` of playback before the next.
    struct Change { const char* what; std::function<void()> apply; std::size_t samples; };
    const Change changes[] {
        { "a jump of the host forward", [&] { transport.timeSeconds += 5.4321; }, 4800 },
        { "a loop of the host back", [&] { transport.timeSeconds -= 3.9737; }, 4800 },
        { "another reference", [&] { engine.setReference (inverted); }, 4800 },
        { "a seek", [&] { engine.seek (3.3337); }, 4800 },
        { "a load that ends with a seek to its start", [&] { engine.setReference (other, 0.0); }, 4800 },
        { "a seek", [&] { engine.seek (1.0); }, 100 },
        { "a seek while the previous fade runs", [&] { engine.seek (7.77); }, 4800 },
        { "a seek", [&] { engine.seek (2.0); }, 100 },
        { "a loop of the host back while the seek's fade runs", [&] { transport.timeSeconds -= 1.2345; }, 4800 },
        { "no reference any more", [&] { engine.setReference (nullptr); }, 4800 },
        { "a reference again", [&] { engine.setReference (first); }, 4800 },
        { "a mute", [&] { engine.muteReference(); }, 4800 },
    };

    engine.source.store (1);
    prepare();
    engine.setReference (first);
    const auto steady = run ((std::size_t) rate, 0.0f)[0];
    float steadyStep = 0.0f;
    for (std::size_t i = 1; i < steady.size(); ++i)
        steadyStep = std::max (steadyStep, std::abs (steady[i] - steady[i - 1]));
    ASSERT_GT (steadyStep, 0.006f);

    float last = steady.back();
    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.what);
        change.apply();
        const auto after = run (change.samples, 0.0f)[0];
        float largest = std::abs (after[0] - last);
        for (std::size_t i = 1; i < after.size(); ++i)
            largest = std::max (largest, std::abs (after[i] - after[i - 1]));
        EXPECT_LT (largest, 2.0f * steadyStep) << "steady step " << steadyStep;
        last = after.back();
    }
}

// From a change until B is wholly the new stream takes 8 ms at every rate. B's old place reads 0 and its
// new place 1 (or the new reference reads 1), so the output is the new stream's weight.
TEST (MonitorEngine, FadeOfBLastsEightMilliseconds)
{
    enum class Change { seek, hostJump, otherReference };
    const char* const names[] { "a seek", "a jump of the host", "another reference" };
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const auto change : { Change::seek, Change::hostJump, Change::otherReference })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << names[(int) change]);
            const auto samples = (std::size_t) (4 * rate);
            std::vector<float> step (samples, 0.0f);
            std::fill (step.begin() + (long) samples / 2, step.end(), 1.0f);

            bt::MonitorEngine engine;
            engine.source.store (1);
            engine.prepare (rate, 512, 2);
            engine.setReference (referenceOf (step, step, rate, -20.0));
            bt::HostTransport transport { true, 0.0 };
            processInBlocks (engine, constantChannels (2, 512 * 4, 0.0f), rate, transport, 512);

            if (change == Change::seek)
                engine.seek (3.0);
            else if (change == Change::hostJump)
                transport.timeSeconds += 2.5;
            else
                engine.setReference (referenceOf (std::vector<float> (samples, 1.0f), std::vector<float> (samples, 1.0f), rate, -20.0));

            const auto out = processInBlocks (engine, constantChannels (2, 2048, 0.0f), rate, transport, 512)[0];
            ASSERT_GT (out[0], 0.0f);   // the fade began with the block after the change
            const auto whollyNew = std::find (out.begin(), out.end(), 1.0f) - out.begin() + 1;
            EXPECT_NEAR ((double) whollyNew, 0.008 * rate, 1.0);
        }
    }
}

// A host's time that strays from where the previous block ended by no more than a sample (its rounding)
// moves B at once, without a fade; a jump of two samples or more fades. Without a fade every output
// sample is a whole index of the counting reference; a fade mixes two of them.
TEST_F (MonitorEngineTest, HostTimeJitterStartsNoFade)
{
    engine.source.store (1);
    prepare();
    engine.setReference (countingReference ((std::size_t) (20 * rate)));
    transport = { true, 1.0 };
    run (4096, 0.0f);

    struct Case { double slipSamples; bool fades; };
    for (const auto [slipSamples, fades] : { Case { 0.5, false }, Case { -0.5, false }, Case { 1.0, false }, Case { -1.0, false },
                                             Case { 2.0, true }, Case { -2.0, true }, Case { -48000.0, true } })
    {
        SCOPED_TRACE (slipSamples);
        transport.timeSeconds += slipSamples / rate;
        const float newPlace = (float) std::llround (transport.timeSeconds * rate);
        const auto out = run (512, 0.0f)[0];
        EXPECT_EQ (out[0] != newPlace, fades) << out[0] << " against " << newPlace;
        run (1024, 0.0f);   // any fade ends
    }
}

// Blocks twice the prepared size are worked through in pieces, B running on across them: the output
// equals, sample for sample, that of an engine prepared for the larger size.
TEST (MonitorEngine, OversizedBlocksMatchALargerPreparedSize)
{
    const auto a = bmtest::noiseSignal (rate, 4u, std::vector<float> (512 * 280, 0.2f), 2).channels;
    const auto b = bmtest::noiseSignal (rate, 5u, std::vector<float> (48000 * 4, 0.3f), 2).channels;
    Channels outputs[2];
    for (int prepared : { 256, 1024 })
    {
        bt::MonitorEngine engine;
        engine.prepare (rate, prepared, 2);
        engine.setReference (referenceOf (b[0], b[1], rate, -16.0));
        engine.seek (0.7);
        engine.trimDb.store (-3.0);
        bt::HostTransport transport { true, 0.0 };
        int block = 0;
        Channels out;
        for (std::size_t start = 0; start < a[0].size(); start += 512, ++block)
        {
            engine.source.store ((block / 7) % 2);
            engine.mode.store ((block / 11) % 3);
            Channels piece { std::vector<float> (a[0].begin() + (long) start, a[0].begin() + (long) start + 512),
                             std::vector<float> (a[1].begin() + (long) start, a[1].begin() + (long) start + 512) };
            piece = processInBlocks (engine, piece, rate, transport, 512);
            out.resize (2);
            out[0].insert (out[0].end(), piece[0].begin(), piece[0].end());
            out[1].insert (out[1].end(), piece[1].begin(), piece[1].end());
        }
        bt::AnalyserFrame frame;
        engine.computeFrame (engine.analyserB, engine.frameBusyB, frame);
        EXPECT_GT (frame.peakL, 0.1f);   // B was read and analysed in every piece
        outputs[prepared == 256 ? 0 : 1] = std::move (out);
    }
    EXPECT_EQ (outputs[0], outputs[1]);
}

// What is meant to stay: NaN in A reaches the output even while only B is heard.
TEST_F (MonitorEngineTest, NonFiniteInputIsNotFiltered)
{
    engine.source.store (1);
    prepare();
    Channels audio = constantChannels (2, 512, 0.0f);
    audio[0][5] = std::numeric_limits<float>::quiet_NaN();
    const auto out = processInBlocks (engine, audio, rate, transport, 512);
    EXPECT_TRUE (std::isnan (out[0][5]));
    EXPECT_FALSE (std::isnan (out[1][5]));
}

// Before its first prepare the engine leaves the audio alone rather than reading buffers it lacks.
TEST (MonitorEngine, UnpreparedEngineLeavesTheAudioAlone)
{
    bt::MonitorEngine engine;
    bt::HostTransport transport { true, 0.0 };
    const auto out = processInBlocks (engine, constantChannels (2, 256, 0.5f), rate, transport, 256);
    EXPECT_EQ (out, constantChannels (2, 256, 0.5f));
}

} // namespace
