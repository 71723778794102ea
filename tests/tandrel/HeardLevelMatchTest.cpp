// Level match as the listener hears it: with the same material on A and B and level match on, A and B
// come out equally loud, whatever the bus and whatever the reference file's channels.

#include "ProcessorTestSupport.h"

#include "support/Libebur128Oracle.h"
#include "support/juce/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>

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

} // namespace
