/*
 * Drives the processor through `ProcessorRig` to check when transport moves start a new loudness
 * measurement, how audio buses are accepted, and that audio passes through untouched. By the
 * tests' own numbers each rig block adds 0.1 s of measurement, so 0.1 measured means a reset
 * happened on the last block, while 2.1 or more means the run-up survived. The transport cases
 * come in pairs on either side of each tolerance: restarting 0.4 s back keeps the measurement and
 * 0.6 s back resets it, and a jump back of 0.9 s keeps it while 1.1 s resets it. Tests also cover
 * auto-reset switched off, a prepare in between, positions given only in samples or without any
 * time, a missing play head, and a stopped transport.
 */
#include "CaldenTestRig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

namespace
{
using caldentest::ProcessorRig;

/** How the host's transport moves just before the block that may reset the meter. */
enum class Move
{
    restartAfterStop,  ///< play until 60 s, stop for a block, start again at `to`
    jumpWhilePlaying   ///< play until 20 s, the next block plays at `to`
};

// One table row: a trace label, the kind of move, the position in seconds of the block after the
// move, and whether that block is expected to reset the meter.
struct TransportCase
{
    const char* what;
    Move move;
    double to;
    bool resets;
};

// Runs the run-up and the move on a fresh rig, leaving the block at `c.to` as the last one
// processed, so the caller reads the measurement straight after the possible reset.
void runCase (ProcessorRig& rig, const TransportCase& c)
{
    if (c.move == Move::restartAfterStop)
    {
        rig.playUntil (60.0);
        // One stopped block at the stop position, so the restart that follows is judged against
        // where the transport stopped.
        rig.blockAt (60.0, false);
    }
    else
    {
        rig.playUntil (20.0);
    }

    // This ASSERT only returns from `runCase`, not from the test. The check needs at least 2 s
    // measured so that a kept measurement (2.1 or more) can be told apart from a reset (0.1).
    ASSERT_GE (rig.measuredSeconds(), 2.0) << "the meter measured the run-up";
    rig.blockAt (c.to, true);
}

const TransportCase transportCases[] {
    { "restart 0.4 s before the stop",  Move::restartAfterStop, 59.6, false },
    { "restart 0.6 s before the stop",  Move::restartAfterStop, 59.4, true },
    { "restart from 10 s",              Move::restartAfterStop, 10.0, true },
    { "restart after the stop",         Move::restartAfterStop, 61.0, false },
    { "restart where it stopped",       Move::restartAfterStop, 60.0, false },
    { "loop from 20 s back to 10 s",    Move::jumpWhilePlaying, 10.0, true },
    { "jump back 0.9 s",                Move::jumpWhilePlaying, 19.1, false },
    { "jump back 1.1 s",                Move::jumpWhilePlaying, 18.9, true },
    { "jump forward",                   Move::jumpWhilePlaying, 95.0, false },
};

// Each case gets its own rig, so no transport history or measurement carries over from one case to
// the next.
TEST (CaldenTransport, JumpsBackStartANewMeasurement)
{
    for (const auto& c : transportCases)
    {
        SCOPED_TRACE (c.what);
        ProcessorRig rig;
        runCase (rig, c);

        // After a reset only the block that caused it is measured.
        if (c.resets)
            EXPECT_DOUBLE_EQ (rig.measuredSeconds(), 0.1);
        else
            EXPECT_GE (rig.measuredSeconds(), 2.1);
        // The block after the move was playing, so the meter is active whether or not it reset.
        EXPECT_TRUE (rig.processor.isActive());
    }
}

TEST (CaldenTransport, AutoResetOffNeverResetsButTheEditorsResetStillWorks)
{
    for (const auto& c : transportCases)
    {
        SCOPED_TRACE (c.what);
        ProcessorRig rig;
        // Turning auto-reset off must take effect without any block in between, as the next line
        // reads it back straight away.
        rig.processor.setUiProperty ("autoReset", false);
        EXPECT_FALSE (rig.processor.isAutoResetOn());
        runCase (rig, c);
        EXPECT_GE (rig.measuredSeconds(), 2.1);

        // A reset requested from the editor is applied on the next processed block. That block
        // continues 0.1 s after the move, so it is not itself a jump, and the 0.1 s that follows
        // comes from the request alone.
        rig.processor.getEngine().requestReset();
        rig.blockAt (c.to + 0.1, true);
        EXPECT_DOUBLE_EQ (rig.measuredSeconds(), 0.1);
    }
}

// A prepare forgets where the transport was: the first playback after it never resets.
TEST (CaldenTransport, PrepareForgetsTheTransport)
{
    ProcessorRig rig;
    rig.playUntil (60.0);
    rig.blockAt (60.0, false);
    // Without this prepare, a restart at 5 s after a stop at 60 s would be a 55 s jump back, which
    // the "restart from 10 s" case shows resets the meter.
    rig.processor.prepareToPlay (48000.0, rig.blockSamples());
    rig.blockAt (5.0, true);
    rig.blockAt (5.1, true);
    EXPECT_DOUBLE_EQ (rig.measuredSeconds(), 0.2) << "measured since the prepare, no reset in between";
}

// A host that gives only a sample position: its time is samples / rate. At 96 kHz a stop at 60 s
// and a restart at 59.6 s must read as 0.4 s apart, not as twice that.
TEST (CaldenTransport, SamplePositionsAreReadAtThePreparedRate)
{
    struct Case { double restart; bool resets; };

    for (const auto& c : { Case { 59.6, false }, Case { 59.4, true } })
    {
        SCOPED_TRACE (c.restart);
        // At 96 kHz the sample counts are twice those at the rig's usual rate. Reading them at any
        // rate other than the prepared one would stretch or shrink the 0.4 s gap.
        ProcessorRig rig (96000.0);
        const auto samplesAt = [&] (double seconds, bool playing)
        {
            juce::AudioPlayHead::PositionInfo info;
            info.setIsPlaying (playing);
            info.setTimeInSamples ((juce::int64) std::llround (seconds * 96000.0));
            rig.playHead.position = info;
            rig.block();
        };

        // Twenty playing blocks from 58.1 s to 60.0 s give 2.0 s measured. Together with the
        // restart block that makes 2.1 when there is no reset.
        for (int k = 19; k >= 0; --k)
            samplesAt (60.0 - 0.1 * k, true);
        samplesAt (60.0, false);
        samplesAt (c.restart, true);

        if (c.resets)
            EXPECT_DOUBLE_EQ (rig.measuredSeconds(), 0.1);
        else
            EXPECT_GE (rig.measuredSeconds(), 2.1);
    }
}

// A position without any time never resets, however the host plays.
TEST (CaldenTransport, APositionWithoutTimeNeverResets)
{
    ProcessorRig rig;
    // The position says the transport is playing but carries neither seconds nor samples.
    juce::AudioPlayHead::PositionInfo info;
    info.setIsPlaying (true);
    rig.playHead.position = info;

    for (int k = 0; k < 10; ++k)
        rig.block();

    // Blocks without time (1.0 s), then one with time, then one without again: 12 blocks, 1.2 s.
    // Neither switching time on nor switching it off counts as a jump.
    rig.blockAt (60.0, true);
    rig.playHead.position = info;
    rig.block();
    EXPECT_DOUBLE_EQ (rig.measuredSeconds(), 1.2);
}

TEST (CaldenTransport, WithoutAPositionTheMeterAlwaysAccumulates)
{
    // Covers both ways of having no position: a play head that returns an empty optional, and no
    // play head at all.
    for (const bool playHeadInstalled : { false, true })
    {
        SCOPED_TRACE (playHeadInstalled ? "getPosition answers nothing" : "no play head");
        ProcessorRig rig;
        rig.playHead.position.reset();
        if (! playHeadInstalled)
            rig.processor.setPlayHead (nullptr);

        for (int k = 0; k < 35; ++k)
        {
            rig.block();
            // With no position the meter is treated as playing on every block, so it becomes
            // active from the first one.
            ASSERT_TRUE (rig.processor.isActive());
        }

        const double measured = rig.measuredSeconds();
        EXPECT_DOUBLE_EQ (measured, 3.5);
        // A maximum well above -30 and a non-empty history show that the 3.5 s really accumulated,
        // not just that the time counter ran.
        EXPECT_GT (rig.frame.maxMomentary, -30.0);
        EXPECT_GT (rig.processor.getEngine().getHistoryCount(), 0u);
    }
}

// Stopped: momentary loudness and the peaks move, nothing accumulates.
TEST (CaldenTransport, StoppedTransportMetersWithoutAccumulating)
{
    ProcessorRig rig;

    // Thirty-five stopped blocks at the same position, enough that momentary loudness settles on
    // the sine's level.
    for (int k = 0; k < 35; ++k)
        rig.blockAt (12.0, false);

    EXPECT_FALSE (rig.processor.isActive());
    EXPECT_EQ (rig.measuredSeconds(), 0.0);
    EXPECT_NEAR (rig.frame.momentary, -20.0, 0.2) << "a -20 dBFS sine on both channels";
    EXPECT_NEAR (rig.frame.samplePeakL, -20.0, 0.01);
    // The accumulated figures stay at `noValue` while stopped, even though the momentary and peak
    // readings update.
    EXPECT_EQ (rig.frame.maxMomentary, bm::MeasurementFrame::noValue);
    EXPECT_EQ (rig.frame.integrated, bm::MeasurementFrame::noValue);
    EXPECT_EQ (rig.processor.getEngine().getHistoryCount(), 0u);

    // The first playing block makes the meter active again; no jump is needed.
    rig.blockAt (12.0, true);
    EXPECT_TRUE (rig.processor.isActive());
}

//==============================================================================
TEST (CaldenBuses, MonoOrStereoWithTheInputEqualToTheOutput)
{
    using Set = juce::AudioChannelSet;
    // `supported` is both what `checkBusesLayoutSupported` should answer and whether
    // `setBusesLayout` should succeed.
    struct Case { const char* what; Set in, out; bool supported; };
    const Case cases[] {
        { "mono",             Set::mono(),            Set::mono(),            true },
        { "stereo",           Set::stereo(),          Set::stereo(),          true },
        { "mono to stereo",   Set::mono(),            Set::stereo(),          false },
        { "5.1",              Set::create5point1(),   Set::create5point1(),   false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        bcp::BrevantCaldenProcessor processor;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.supported);
        EXPECT_EQ (processor.setBusesLayout (layout), c.supported);
        // A refused layout leaves the processor on its default of two output channels.
        EXPECT_EQ (processor.getTotalNumOutputChannels(), c.supported ? c.out.size() : 2);
    }

    // Mono is measured as one channel.
    ProcessorRig mono (48000.0, Set::mono());
    for (int k = 0; k < 5; ++k)
        mono.block();
    mono.measuredSeconds();
    EXPECT_FALSE (mono.frame.stereo);
    // The same sine on two channels reads -20 LUFS. One channel lacks the second channel's share,
    // 10·log10(2) ≈ 3 dB, so it reads about -23.
    EXPECT_NEAR (mono.frame.momentary, -23.0, 0.2) << "one channel of a -20 dBFS sine";
}

// The audio leaves exactly as it came, whatever it holds, in either layout and before a prepare.
TEST (CaldenAudio, OutputEqualsInputBitForBit)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    // NaN, both infinities, subnormals (1.0e-40f, -1.0e-42f, denorm_min), both signed zeros and
    // values outside ±1. All of these must pass through unchanged.
    const float specials[] { std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1.0e-40f, -1.0e-42f,
                             std::numeric_limits<float>::denorm_min(), 0.0f, -0.0f, 1.0f, -1.0f, 3.5f };

    for (const int channels : { 1, 2 })
    {
        for (const bool prepared : { true, false })
        {
            SCOPED_TRACE (juce::String (channels) + (prepared ? " channels, prepared" : " channels, unprepared"));
            bcp::BrevantCaldenProcessor processor;
            if (channels == 1)
            {
                juce::AudioProcessor::BusesLayout layout;
                layout.inputBuses.add (juce::AudioChannelSet::mono());
                layout.outputBuses.add (juce::AudioChannelSet::mono());
                ASSERT_TRUE (processor.setBusesLayout (layout));
            }
            if (prepared)
                processor.prepareToPlay (44100.0, 1024);

            // A fixed seed makes the random samples, and so any failure, reproducible.
            std::mt19937 random (7);
            std::uniform_real_distribution<float> level (-2.0f, 2.0f);
            juce::AudioBuffer<float> buffer (channels, 1024);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < 1024; ++i)
                    buffer.setSample (c, i, i % 7 == 0 ? specials[(std::size_t) (i / 7) % std::size (specials)] : level (random));

            const juce::AudioBuffer<float> before (buffer);
            juce::MidiBuffer midi;
            // Three passes over the same buffer, so state built up in one pass cannot change the
            // audio of the next.
            for (int pass = 0; pass < 3; ++pass)
                processor.processBlock (buffer, midi);

            for (int c = 0; c < channels; ++c)
                EXPECT_EQ (std::memcmp (buffer.getReadPointer (c), before.getReadPointer (c), sizeof (float) * 1024), 0);
        }
    }
}

} // namespace
