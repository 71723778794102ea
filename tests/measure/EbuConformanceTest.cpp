#include "measure/GatedLoudnessIntegrator.h"
#include "measure/LoudnessGating.h"
#include "measure/Decibels.h"
#include "measure/TruePeak.h"

#include "support/EbuTestSignals.h"
#include "support/LoudnessPrediction.h"
#include "support/TruePeakReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{

struct RatedCase
{
    bmtest::EbuCase ebu;
    double sampleRate;
};

void PrintTo (const RatedCase& c, std::ostream* os)
{
    *os << c.ebu.name << " at " << c.sampleRate << " Hz";
}

std::string caseName (const ::testing::TestParamInfo<RatedCase>& info)
{
    std::string name = info.param.ebu.name + "_" + std::to_string ((int) info.param.sampleRate);
    std::replace (name.begin(), name.end(), '-', '_');
    return name;
}

/** Every case at 48 kHz, and the first one also at 44.1 and 96 kHz. */
std::vector<RatedCase> atRates (const std::vector<bmtest::EbuCase>& cases)
{
    std::vector<RatedCase> rated;
    for (const auto& c : cases)
        rated.push_back ({ c, 48000.0 });
    if (cases.front().frequency > 0)
        for (double rate : { 44100.0, 96000.0 })
            rated.push_back ({ cases.front(), rate });
    return rated;
}

void expectWithinEbuTolerance (double measured, const bmtest::EbuCase& c)
{
    EXPECT_GE (measured, c.expected - c.toleranceBelow);
    EXPECT_LE (measured, c.expected + c.toleranceAbove);
}

class Tech3341Loudness : public ::testing::TestWithParam<RatedCase> {};

TEST_P (Tech3341Loudness, IntegratedLoudness)
{
    const auto& [ebu, rate] = GetParam();
    const auto signal = bmtest::synthesise (ebu, rate);

    bm::GatedLoudnessIntegrator meter;
    meter.prepare (rate, 2);
    const auto channels = signal.pointers();
    constexpr size_t chunk = 1024;
    for (size_t start = 0; start < signal.numSamples(); start += chunk)
    {
        const float* chunkChannels[] = { channels[0] + start, channels[1] + start };
        meter.process (chunkChannels, 2, (int) std::min (chunk, signal.numSamples() - start));
    }

    const double measured = meter.getIntegratedLoudness();
    expectWithinEbuTolerance (measured, ebu);
    const double predicted = bm::computeIntegratedLoudness (bmtest::idealSineBlockPowers (signal, ebu.frequencyAt (rate)));
    EXPECT_NEAR (measured, predicted, 0.01);
}

INSTANTIATE_TEST_SUITE_P (Cases, Tech3341Loudness, ::testing::ValuesIn (atRates (bmtest::tech3341LoudnessCases())), caseName);

class Tech3341TruePeak : public ::testing::TestWithParam<RatedCase> {};

TEST_P (Tech3341TruePeak, TruePeak)
{
    const auto& [ebu, rate] = GetParam();
    const auto signal = bmtest::synthesise (ebu, rate);
    const auto channels = signal.pointers();

    const double peak = bm::computeSamplePeak (channels, signal.numSamples());
    const double truePeakDb = bm::amplitudeToDb (bm::computeTruePeak (channels, signal.numSamples(), peak));
    expectWithinEbuTolerance (truePeakDb, ebu);

    const double predictedDb = bm::amplitudeToDb (bmtest::referenceTruePeak (signal.channels[0], peak));
    EXPECT_NEAR (truePeakDb, predictedDb, 0.01);
}

INSTANTIATE_TEST_SUITE_P (Cases, Tech3341TruePeak, ::testing::ValuesIn (atRates (bmtest::tech3341TruePeakCases())), caseName);

class Tech3342 : public ::testing::TestWithParam<RatedCase> {};

// The range of short-term (3 s) values every 100 ms, the grid the meter keeps its history on.
TEST_P (Tech3342, LoudnessRange)
{
    const auto& [ebu, rate] = GetParam();
    const auto signal = bmtest::synthesise (ebu, rate);

    const auto shortTerm = bmtest::measuredShortTermLoudness (signal, 0.1);
    const double measured = bm::computeLoudnessRange (shortTerm.data(), shortTerm.size());
    expectWithinEbuTolerance (measured, ebu);

    const auto ideal = bmtest::idealSineShortTermLoudness (signal, ebu.frequencyAt (rate), 0.1);
    EXPECT_NEAR (measured, bm::computeLoudnessRange (ideal.data(), ideal.size()), 0.01);
}

INSTANTIATE_TEST_SUITE_P (Cases, Tech3342, ::testing::ValuesIn (atRates (bmtest::tech3342Cases())), caseName);

} // namespace
