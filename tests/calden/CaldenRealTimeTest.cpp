#include "CaldenTestRig.h"
#include "support/RealTimeProbe.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace
{
using caldentest::ProcessorRig;

/** Host blocks of varied sizes (1 to 2048, the largest the host prepared for) and contents, fed
    from the test thread as the host's audio thread; the probe counts what processBlock does. */
class CaldenRealTime : public testing::Test
{
protected:
    CaldenRealTime()
    {
        rig.processor.prepareToPlay (48000.0, maxBlock);
        buffer.setSize (2, maxBlock);
    }

    /** Blocks until `seconds` of audio went through, sizes and contents drawn from the seed. */
    bmtest::RealTimeCounts feed (double seconds, bool withSpecials)
    {
        std::uniform_int_distribution<int> size (1, maxBlock);
        std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
        std::uniform_int_distribution<int> special (0, 40);
        const float specials[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), 1.0e-40f };
        bmtest::RealTimeCounts total;
        double time = 0.0;

        for (juce::int64 done = 0; done < (juce::int64) (seconds * 48000.0);)
        {
            const int n = size (random);
            // Real blocks are as long as the host says: a buffer that refers to the same memory.
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, n);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    block.setSample (c, i, withSpecials && special (random) == 0 ? specials[(std::size_t) i % 4] : sample (random));

            // Play with a jump back now and then, which asks for a reset.
            time = (done / 48000 % 3 == 2 && size (random) < 40) ? 0.0 : time + n / 48000.0;
            rig.playHead.at (time, true);

            const auto counts = countBlock (block);
            total.allocations += counts.allocations;
            total.frees += counts.frees;
            total.locks += counts.locks;
            done += n;
        }
        return total;
    }

    bmtest::RealTimeCounts countBlock (juce::AudioBuffer<float>& block)
    {
        bmtest::ScopedRealTimeProbe probe;
        rig.processor.processBlock (block, midi);
        return probe.counts();
    }

    static constexpr int maxBlock = 2048;
    ProcessorRig rig;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::mt19937 random { 20261214 };
};

void expectNone (const bmtest::RealTimeCounts& counts)
{
    EXPECT_EQ (counts.allocations, 0u);
    EXPECT_EQ (counts.frees, 0u);
    EXPECT_EQ (counts.locks, 0u);
}

TEST_F (CaldenRealTime, TheFirstBlockAfterAPrepare)
{
    juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, maxBlock);
    rig.playHead.at (0.0, true);
    expectNone (countBlock (block));
}

TEST_F (CaldenRealTime, TenSecondsOfVariedBlocksWithJumpsBack)
{
    expectNone (feed (10.0, false));
    EXPECT_LT (rig.measuredSeconds(), 10.0) << "the jumps back did reset the meter";
}

TEST_F (CaldenRealTime, ResetRequestsAndNonFiniteInput)
{
    feed (1.0, false);
    rig.processor.getEngine().requestReset();
    expectNone (feed (4.0, true));

    // Without a play head, and with one that gives nothing.
    rig.processor.setPlayHead (nullptr);
    expectNone (feed (0.5, true));
    rig.processor.setPlayHead (&rig.playHead);
    rig.playHead.position.reset();
    juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, 512);
    expectNone (countBlock (block));
}

} // namespace
