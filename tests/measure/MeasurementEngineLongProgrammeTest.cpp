// A programme longer than anything the engine keeps sample by sample or value by value (the graph's
// three hours of history): its integrated loudness and loudness range still cover every second,
// against libebur128 over the same samples.

#include "measure/LoudnessGating.h"
#include "measure/MeasurementEngine.h"
#include "support/Libebur128Oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{

using bm::MeasurementEngine;

// The blocks, the gates and the range are the same at any rate; 4 kHz, mono, keeps three hours of
// feeding to a few seconds.
constexpr double rate = 4000.0;
constexpr int hopsPerSecond = 10;
constexpr int hopLength = (int) (rate / hopsPerSecond);

/** Dialogue-like noise: seven seconds at one level, five about 14 dB lower, for the first three hours;
    then a quarter of an hour much louder, which moves both figures. */
class Programme
{
public:
    static constexpr int seconds = 3 * 3600 + 900;
    static constexpr int loudEndingFrom = 3 * 3600;

    void fill (int second, float* out, int count)
    {
        const double level = second >= loudEndingFrom ? 0.5 : (second % 12 < 7 ? 0.1 : 0.02);
        for (int i = 0; i < count; ++i)
        {
            state = state * 1664525u + 1013904223u;
            out[i] = (float) (level * ((double) state / 2147483648.0 - 1.0));
        }
    }

private:
    std::uint32_t state = 2024u;
};

TEST (MeasurementEngineLongProgramme, IntegratedAndRangeCoverEverySecond)
{
    MeasurementEngine engine;
    engine.prepare (rate, 512, 1);
    bmtest::Libebur128Stream oracle (1, rate);
    const double offset = bmtest::highPassNormalisationOffsetLu (rate);

    Programme programme;
    std::vector<float> hop ((std::size_t) hopLength);
    const std::vector<const float*> channels { hop.data() };
    std::vector<float> shortTerm;   // libebur128's, one value per hop from 3 s on, as the engine keeps them
    shortTerm.reserve ((std::size_t) Programme::seconds * hopsPerSecond);
    bm::MeasurementFrame frame;
    double atOneHour = 0.0, rangeAtThreeHours = 0.0;

    for (int second = 0; second < Programme::seconds; ++second)
    {
        for (int h = 0; h < hopsPerSecond; ++h)
        {
            programme.fill (second, hop.data(), hopLength);
            engine.process (channels.data(), 1, hopLength, true);
            oracle.add (channels, hop.size());
            if (second * hopsPerSecond + h + 1 >= 30)
                shortTerm.push_back (std::max ((float) (oracle.shortTermLufs() - offset), -120.0f));
        }

        if (second == 3599 || second == Programme::loudEndingFrom - 1)
        {
            engine.buildFrame (frame, 1.0 / 30.0);
            SCOPED_TRACE (second + 1);
            EXPECT_NEAR (frame.integrated, oracle.integratedLufs() - offset, 1e-4);
            EXPECT_NEAR (frame.loudnessRange, bm::computeLoudnessRange (shortTerm.data(), shortTerm.size()), 0.002);
            if (second == 3599)
                atOneHour = frame.integrated;
            else
                rangeAtThreeHours = frame.loudnessRange;
        }
    }

    engine.buildFrame (frame, 1.0 / 30.0);
    EXPECT_EQ (engine.getHistoryCount(), MeasurementEngine::historyCapacity) << "the graph's history is full";
    EXPECT_EQ (frame.measuredSeconds, Programme::seconds) << "every 100 ms block measured";
    EXPECT_NEAR (frame.integrated, oracle.integratedLufs() - offset, 1e-4);
    EXPECT_NEAR (frame.loudnessRange, bm::computeLoudnessRange (shortTerm.data(), shortTerm.size()), 0.002);

    // The loud ending moves both figures far beyond the tolerances: a meter that stopped at one hour of
    // blocks or at the graph's three hours would miss it.
    EXPECT_GT (frame.integrated - atOneHour, 1.0);
    EXPECT_GT (frame.loudnessRange - rangeAtThreeHours, 3.0);
}

} // namespace
