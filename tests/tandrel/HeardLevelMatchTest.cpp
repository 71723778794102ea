// Level match as the listener hears it: with the same material on A and B and level match on, A and B
// come out equally loud, whatever the bus and whatever the reference file's channels, and they stay so
// while the host loops or relocates, the loudness of A is measured again or the host re-activates the
// plug-in.

#include "ProcessorTestSupport.h"

#include "support/Libebur128Oracle.h"
#include "support/juce/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <numeric>
#include <sstream>

namespace
{

constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int frames = 8 * 48000;

enum class Material { monoFile, stereoSame, stereoHardRight };

const char* nameOf (Material m)
{
    return m == Material::monoFile ? "mono file" : m == Material::stereoSame ? "stereo L = R" : "stereo hard right";
}

int fileChannels (Material m) { return m == Material::monoFile ? 1 : 2; }

float fileSample (Material m, int channel, int index)
{
    if (m == Material::stereoHardRight)
        return channel == 0 ? 0.0f : bttest::noiseSample (1, index);
    return bttest::noiseSample (0, index);
}

/** What the host's bus carries of the same material: its channels, or on one channel their mean. */
float busSample (Material m, int busChannels, int channel, int index)
{
    if (busChannels == 2)
        return fileSample (m, fileChannels (m) == 1 ? 0 : channel, index);
    if (fileChannels (m) == 1)
        return fileSample (m, 0, index);
    return 0.5f * (fileSample (m, 0, index) + fileSample (m, 1, index));
}

/** Plays the material once from host time 0 and returns what the processor put out. */
std::vector<std::vector<float>> playOnce (btp::BrevantTandrelProcessor& processor, bttest::FakePlayHead& head,
                                          Material m, int busChannels)
{
    std::vector<std::vector<float>> out ((std::size_t) busChannels, std::vector<float> ((std::size_t) frames));
    juce::AudioBuffer<float> buffer (busChannels, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < frames; start += blockSize)
    {
        head.place (true, start / rate, rate);
        for (int c = 0; c < busChannels; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, busSample (m, busChannels, c, start + i));
        processor.processBlock (buffer, midi);
        for (int c = 0; c < busChannels; ++c)
            std::copy_n (buffer.getReadPointer (c), blockSize, out[(std::size_t) c].data() + start);
    }

    // A stop and a start from 0 again neither restart the loudness of A nor move B against the timeline.
    head.place (false, 0.0, rate);
    bttest::processSilence (processor, busChannels, blockSize);
    return out;
}

double loudnessOf (const std::vector<std::vector<float>>& channels)
{
    std::vector<const float*> pointers;
    for (const auto& c : channels)
        pointers.push_back (c.data());
    return bmtest::measureWithLibebur128 (pointers, (std::size_t) frames, rate, bmtest::OracleModes::integrated).integratedLufs;
}

TEST (HeardLevelMatch, SameMaterialOnAAndBIsHeardEquallyLoud)
{
    for (const int busChannels : { 1, 2 })
    {
        for (const auto material : { Material::monoFile, Material::stereoSame, Material::stereoHardRight })
        {
            SCOPED_TRACE (testing::Message() << busChannels << " bus channel(s), " << nameOf (material));
            bmtest::TempFolder folder;
            btp::BrevantTandrelProcessor processor;
            const auto set = busChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (set);
            layout.outputBuses.add (set);
            ASSERT_TRUE (processor.setBusesLayout (layout));
            processor.prepareToPlay (rate, blockSize);

            const auto file = bttest::writeWav (folder.child ("reference.wav"), rate, fileChannels (material), frames,
                                                [material] (int c, int i) { return fileSample (material, c, i); });
            ASSERT_TRUE (bttest::loadAndWait (processor, file).ok);
            processor.parameters.getParameter ("levelMatch")->setValueNotifyingHost (1.0f);

            bttest::FakePlayHead head;
            processor.setPlayHead (&head);
            playOnce (processor, head, material, busChannels);   // the loudness of A, measured
            const double heardA = loudnessOf (playOnce (processor, head, material, busChannels));
            processor.parameters.getParameter ("source")->setValueNotifyingHost (1.0f);
            const double heardB = loudnessOf (playOnce (processor, head, material, busChannels));

            ASSERT_TRUE (std::isfinite (heardA));
            EXPECT_NEAR (heardB, heardA, 0.1);
            processor.setPlayHead (nullptr);
        }
    }
}

/** A's level, and B's 18 dB above it. */
constexpr float amplitudeA = 0.05f;
const float amplitudeB = amplitudeA * std::pow (10.0f, 18.0f / 20.0f);

/** A steady 1 kHz sine at `amplitude` on both channels; its period is 48 whole samples at 48 kHz. */
float sineSample (float amplitude, long long index)
{
    return amplitude * (float) std::sin (2.0 * M_PI * (double) (index % 48) / 48.0);
}

/** What the host does at the event of a pass, besides playing on from `to`. */
enum class Also { nothing, resetLoudness, reactivate };

struct HostEvent
{
    const char* what;
    double from;   // the host plays from here ...
    double at;     // ... to here, where the event happens,
    double to;     // and plays on from here
    Also also;
};

/** The heard level in dB of each 50 ms window of one pass, in the second before the event and in the
    1.5 s after it, and the level-match gains the engine reported before and after it. */
struct Pass
{
    std::vector<double> before, after;
    std::vector<bt::MonitorGains> gainsBefore, gainsAfter;
};

/**
    Plays A (a sine) through a processor with level match on and `source` heard, B being the same sine
    18 dB louder in `reference`, from `event.from` to `event.at`; there the host relocates to `event.to`
    (and resets or re-activates as the event says) and plays on for 1.5 s. All times fall on the 480-sample
    blocks, and every relocation is a whole number of the sine's periods, so a listener would hear the same
    steady tone throughout were it not for the level.
*/
Pass playAcross (const HostEvent& event, int source, const juce::File& reference)
{
    constexpr int block = 480;
    constexpr int window = 2400;   // 50 ms

    btp::BrevantTandrelProcessor processor;
    processor.prepareToPlay (rate, block);
    EXPECT_TRUE (bttest::loadAndWait (processor, reference).ok);
    processor.parameters.getParameter ("levelMatch")->setValueNotifyingHost (1.0f);
    processor.parameters.getParameter ("source")->setValueNotifyingHost ((float) source);
    bttest::FakePlayHead head;
    processor.setPlayHead (&head);

    Pass pass;
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    const auto play = [&] (long long firstSample, int blocks, std::vector<double>& levels, std::vector<bt::MonitorGains>& gains)
    {
        double energy = 0.0;
        int inWindow = 0;
        for (int b = 0; b < blocks; ++b)
        {
            const long long start = firstSample + (long long) b * block;
            head.place (true, (double) start / rate, rate);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (c, i, sineSample (amplitudeA, start + i));
            processor.processBlock (buffer, midi);
            gains.push_back (processor.engine.getGains());

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    energy += (double) buffer.getSample (c, i) * (double) buffer.getSample (c, i);
            inWindow += block;
            if (inWindow == window)
            {
                levels.push_back (10.0 * std::log10 (energy / (2.0 * window)));
                energy = 0.0;
                inWindow = 0;
            }
        }
    };

    const auto sampleAt = [] (double seconds) { return std::llround (seconds * rate); };
    const int blocksBefore = (int) ((sampleAt (event.at) - sampleAt (event.from)) / block);
    const int lastSecond = (int) rate / block;
    std::vector<double> ignored;
    std::vector<bt::MonitorGains> ignoredGains;
    play (sampleAt (event.from), blocksBefore - lastSecond, ignored, ignoredGains);
    play (sampleAt (event.at) - lastSecond * block, lastSecond, pass.before, pass.gainsBefore);

    if (event.also == Also::resetLoudness)
        processor.engine.resetRequested.store (true);   // as the page's reset button does
    else if (event.also == Also::reactivate)
    {
        processor.releaseResources();
        processor.prepareToPlay (rate, block);
    }
    play (sampleAt (event.to), 3 * lastSecond / 2, pass.after, pass.gainsAfter);

    processor.setPlayHead (nullptr);
    return pass;
}

// With B 18 dB louder than A and level match on, B as heard stays at A's level in every 50 ms window
// after a host relocation, a reset of A's loudness by the user or a re-activation by the host (as hosts
// do after an export); until A's loudness is measured again the match it had holds. A match that lapsed
// meanwhile would let B through up to 18 dB louder. The page is told the match that is applied.
TEST (HeardLevelMatch, MatchHoldsWhileTheHostLoopsRelocatesOrReactivates)
{
    bmtest::TempFolder folder;
    const auto reference = bttest::writeWav (folder.child ("louder.wav"), rate, 2, 40 * (int) rate,
                                             [] (int, int i) { return sineSample (amplitudeB, i); }, true);

    const HostEvent events[] {
        { "a loop 4 s back", 4.03, 8.0, 4.03, Also::nothing },
        { "a jump 30 s back", 31.0, 35.0, 5.0, Also::nothing },
        { "a jump forward", 4.0, 8.0, 20.0, Also::nothing },
        { "a loudness reset by the user", 4.0, 8.0, 8.0, Also::resetLoudness },
        { "a re-activation by the host", 4.0, 8.0, 8.0, Also::reactivate },
    };
    for (const auto& event : events)
    {
        SCOPED_TRACE (event.what);
        const auto heardA = playAcross (event, 0, reference);
        const auto heardB = playAcross (event, 1, reference);
        ASSERT_EQ (heardA.after.size(), heardB.after.size());

        // Matched, the same tone on both sides is heard at one level.
        std::vector<double> differences;
        for (std::size_t w = 0; w < heardA.before.size(); ++w)
            differences.push_back (heardB.before[w] - heardA.before[w]);
        const double matched = std::accumulate (differences.begin(), differences.end(), 0.0) / (double) differences.size();
        ASSERT_NEAR (matched, 0.0, 0.1);

        // Every window after the event, listed in the message when one strays.
        double worst = 0.0;
        std::ostringstream heard;
        for (std::size_t w = 0; w < heardA.after.size(); ++w)
        {
            const double difference = heardB.after[w] - heardA.after[w];
            worst = std::max (worst, std::abs (difference - matched));
            heard << " " << std::fixed << std::setprecision (1) << difference;
        }
        EXPECT_LT (worst, 1.0) << "B minus A in the 50 ms windows after the event (dB):" << heard.str();

        const auto& reported = heardB.gainsBefore.back();
        ASSERT_TRUE (reported.hasTarget);
        EXPECT_NEAR (reported.matchB, -18.0, 0.1);
        int lapsed = 0;
        for (const auto& gains : heardB.gainsAfter)
            lapsed += gains.hasTarget && std::abs (gains.matchB - reported.matchB) < 0.05 ? 0 : 1;
        EXPECT_EQ (lapsed, 0) << "blocks after the event that report another match";
    }
}

} // namespace
