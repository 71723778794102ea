// Both plug-ins' real bundles driven through the bare VST3 interfaces in the order Debian's Ardour 7
// calls them (tests/ardour), with every sample buffer the host hands over fenced by guard samples:
// setupProcessing before the buses are set, the main buses switched on and arranged, activation, blocks
// on a thread of their own of exactly the length the host passes (shorter than the prepared maximum
// too, as Ardour's split cycles are), the buses switched on again from that thread while active (Ardour
// does so in its process call), a new block size between blocks, and the host's own idea of a mono
// track (one channel each way). A plug-in may write only the samples and channels it was given; the
// address sanitizer build runs the same sequence over bundles built with it, and so also sees any
// write into memory the wrapper freed or never owned.
#include "BareVst3Host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace Steinberg;
using barevst3::Module;

/** One channel of host memory: the samples the plug-in is given, with guard samples on both sides
    that must come back untouched. */
class GuardedChannel
{
public:
    static constexpr std::size_t guard = 256;

    explicit GuardedChannel (std::size_t samples) : storage (samples + 2 * guard), size (samples)
    {
        std::fill (storage.begin(), storage.end(), guardValue());
    }

    float* data() noexcept { return storage.data() + guard; }

    /** Guard samples that changed. */
    std::size_t damagedGuards() const
    {
        std::size_t damaged = 0;
        for (std::size_t i = 0; i < storage.size(); ++i)
            if ((i < guard || i >= guard + size) && ! isGuard (storage[i]))
                ++damaged;
        return damaged;
    }

private:
    // A NaN with a payload of its own: no plug-in writes it by chance.
    static float guardValue() noexcept
    {
        const std::uint32_t bits = 0x7fc0beefu;
        float f;
        std::memcpy (&f, &bits, sizeof f);
        return f;
    }

    static bool isGuard (float f) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &f, sizeof bits);
        return bits == 0x7fc0beefu;
    }

    std::vector<float> storage;
    std::size_t size;
};

struct Sequence
{
    const char* name;
    double sampleRate;
    int channels;                      // the host's main bus, both ways
    int maxBlock;                      // first setupProcessing
    std::vector<int> blocks;           // lengths passed to process
    int laterMaxBlock = 0;             // when set: a new block size after the blocks, then `laterBlocks`
    std::vector<int> laterBlocks {};
};

std::string describe (const Sequence& s)
{
    return std::string (s.name) + " at " + std::to_string ((int) s.sampleRate) + " Hz";
}

/** Runs the sequence on one new instance; returns what went wrong, empty when nothing did. */
std::string runSequence (Module& module, const Sequence& sequence)
{
    auto* component = module.createComponent();
    if (component == nullptr)
        return "no component";

    void* object = nullptr;
    if (component->queryInterface (Vst::IAudioProcessor_iid, &object) != kResultOk || object == nullptr)
        return "no audio processor";
    auto* processor = static_cast<Vst::IAudioProcessor*> (object);

    const auto setUp = [&] (int maxBlock)
    {
        Vst::ProcessSetup setup {};
        setup.processMode = Vst::kRealtime;
        setup.symbolicSampleSize = Vst::kSample32;
        setup.maxSamplesPerBlock = maxBlock;
        setup.sampleRate = sequence.sampleRate;
        return processor->setupProcessing (setup) == kResultOk;
    };
    const auto arrangement = sequence.channels == 1 ? Vst::SpeakerArr::kMono : Vst::SpeakerArr::kStereo;
    const auto enableBuses = [&]
    {
        component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
        component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
        auto in = arrangement, out = arrangement;
        // Refused while active; Ardour asks all the same.
        processor->setBusArrangements (&in, 1, &out, 1);
    };
    const auto activate = [&] (bool on)
    {
        if (! on)
            processor->setProcessing (false);
        component->setActive (on);
        if (on)
            processor->setProcessing (true);
    };

    std::string problem;
    if (! setUp (sequence.maxBlock))
        problem = "setupProcessing refused";
    enableBuses();
    activate (true);

    std::mt19937 random (25);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    const auto runBlocks = [&] (const std::vector<int>& blocks)
    {
        // On a thread of its own, as a host's process thread; the first block re-enables the buses
        // there while active, as Ardour's process call does when it sees its connections change.
        std::thread audio ([&]
        {
            bool first = true;
            for (const int length : blocks)
            {
                std::vector<GuardedChannel> ins, outs;
                std::vector<float*> inPointers, outPointers;
                for (int c = 0; c < sequence.channels; ++c)
                {
                    ins.emplace_back ((std::size_t) length);
                    outs.emplace_back ((std::size_t) length);
                }
                for (int c = 0; c < sequence.channels; ++c)
                {
                    std::generate (ins[(std::size_t) c].data(), ins[(std::size_t) c].data() + length, [&] { return noise (random); });
                    std::fill (outs[(std::size_t) c].data(), outs[(std::size_t) c].data() + length, 0.0f);
                    inPointers.push_back (ins[(std::size_t) c].data());
                    outPointers.push_back (outs[(std::size_t) c].data());
                }

                if (first)
                    enableBuses();
                first = false;

                barevst3::processBlock (*processor, inPointers.data(), outPointers.data(), sequence.channels, length);

                std::size_t damaged = 0, changed = 0;
                for (int c = 0; c < sequence.channels; ++c)
                {
                    damaged += ins[(std::size_t) c].damagedGuards() + outs[(std::size_t) c].damagedGuards();
                    // Both plug-ins pass audio through unchanged by default: proof that the block ran.
                    const float* in = inPointers[(std::size_t) c];
                    if (! std::equal (in, in + length, outPointers[(std::size_t) c]))
                        ++changed;
                }
                if (damaged > 0 && problem.empty())
                    problem = std::to_string (damaged) + " guard samples written around a block of " + std::to_string (length);
                if (changed > 0 && problem.empty())
                    problem = "a block of " + std::to_string (length) + " did not come back as it went in";
            }
        });
        audio.join();
    };

    runBlocks (sequence.blocks);
    if (sequence.laterMaxBlock > 0)
    {
        // Ardour's new block size: deactivated, set up again, activated, between two blocks.
        activate (false);
        if (! setUp (sequence.laterMaxBlock) && problem.empty())
            problem = "second setupProcessing refused";
        activate (true);
        runBlocks (sequence.laterBlocks);
    }

    activate (false);
    processor->release();
    component->terminate();
    component->release();
    return problem;
}

const std::vector<Sequence>& sequences()
{
    static const std::vector<Sequence> all = []
    {
        std::vector<Sequence> list;
        for (const double rate : { 44100.0, 48000.0, 96000.0 })
            for (const int channels : { 2, 1 })
            {
                const char* track = channels == 2 ? "stereo" : "mono";
                // Whole blocks, then Ardour's split cycles (an automation point, the export's last
                // short cycle, a single sample).
                list.push_back ({ track, rate, channels, 1024, { 1024, 1024, 1000, 24, 1, 1023, 512, 512 } });
                // A block size that shrinks, then one that grows, with the process thread between.
                list.push_back ({ track, rate, channels, 1024, { 1024, 256 }, 64, { 64, 64, 13 } });
                list.push_back ({ track, rate, channels, 64, { 64, 64 }, 2048, { 2048, 2048, 777 } });
            }
        return list;
    }();
    return all;
}

struct Bundle
{
    const char* name;
    const char* path;
};

class HostBufferGuard : public ::testing::TestWithParam<Bundle>
{
};

// Every sequence on a new instance, with a few instances alive at once as in a session.
TEST_P (HostBufferGuard, PluginWritesOnlyTheHostsSamples)
{
    Module module (GetParam().path);
    ASSERT_TRUE (module.ready()) << GetParam().path;

    // A neighbour instance stays active throughout; a plug-in's instances share the module's state.
    auto* neighbour = module.createComponent();
    ASSERT_NE (neighbour, nullptr);
    neighbour->setActive (true);

    for (const auto& sequence : sequences())
        for (int repeat = 0; repeat < 2; ++repeat)
            EXPECT_EQ (runSequence (module, sequence), "") << describe (sequence) << ", repeat " << repeat;

    neighbour->setActive (false);
    neighbour->terminate();
    neighbour->release();
}

INSTANTIATE_TEST_SUITE_P (Plugins, HostBufferGuard,
                          ::testing::Values (Bundle { "Tandrel", TANDREL_BUNDLE }, Bundle { "Calden", CALDEN_BUNDLE }),
                          [] (const auto& info) { return std::string (info.param.name); });

} // namespace
