#include "measure/GatedLoudnessIntegrator.h"

#include "support/SignalSynthesis.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace
{

// The writer keeps going until the reader has read this often, so that the two really overlap even
// when the machine is busy and one thread starts late.
constexpr long minimumReads = 2000;

// The meter's case: the audio thread processes and resets while the message thread reads the
// integrated loudness. Each measurement holds one steady level, so every reading is one of them.
TEST (GatedLoudnessIntegratorConcurrency, ReadsWhileAudioThreadProcessesAndResets)
{
    constexpr double rate = 8000.0;
    const auto loud = bmtest::sineSignal (rate, 1000.0, 0.0, std::vector<float> (8000 * 2, 0.5f), 2);
    const auto quiet = bmtest::sineSignal (rate, 1000.0, 0.0, std::vector<float> (8000 * 2, 0.05f), 2);

    bm::GatedLoudnessIntegrator meter;
    meter.prepare (rate, 2);
    meter.process (loud.pointers().data(), 2, (int) loud.numSamples());
    const double loudLevel = meter.getIntegratedLoudness();
    meter.reset();
    meter.process (quiet.pointers().data(), 2, (int) quiet.numSamples());
    const double quietLevel = meter.getIntegratedLoudness();
    ASSERT_NEAR (loudLevel - quietLevel, 20.0, 0.01);
    meter.reset();

    std::atomic<bool> done { false };
    std::atomic<long> readings { 0 };
    std::thread audio ([&]
    {
        for (int g = 0; g < 60 || readings.load() < minimumReads; ++g)
        {
            const auto& signal = g % 2 ? quiet : loud;
            const auto channels = signal.pointers();
            for (size_t start = 0; start < signal.numSamples(); start += 64)
            {
                const float* block[] = { channels[0] + start, channels[1] + start };
                meter.process (block, 2, 64);
            }
            meter.reset();
        }
        done.store (true);
    });

    long stray = 0;
    while (! done.load())
    {
        const double l = meter.getIntegratedLoudness();
        const bool expected = l == -std::numeric_limits<double>::infinity() || std::abs (l - loudLevel) < 0.005
                           || std::abs (l - quietLevel) < 0.005;
        stray += expected ? 0 : 1;
        ++readings;
    }
    audio.join();

    EXPECT_GE (readings.load(), minimumReads);
    EXPECT_EQ (stray, 0);
}

} // namespace
