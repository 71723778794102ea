// Both plug-ins' real bundles called as Debian's Ardour 7 calls them on Linux: every call of the host comes
// from threads of its own (its GUI thread; its process thread; the thread that deactivates and activates
// every plug-in around an export), never from JUCE's message thread, which the wrapper runs itself and
// on which Tandrel's reference loads are handed back. ThreadSanitizer runs this over bundles built with
// it (label "concurrency"): a member that two of those threads touch without an order between them is
// a failure. The host's calls: the component and its controller made, connected and given a saved state
// (Tandrel's asks for a reference, B heard), the track's name, set up, activated, blocks on a process
// thread while the reference loads, saves and a restore that asks for another reference while
// processing, an export's deactivation, offline set-up and activation from another thread, and the
// instance destroyed while a third reference is still being decoded.
#include "BareVst3Host.h"

#include "support/BlockLoop.h"
#include "support/juce/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>

#include <pluginterfaces/vst/ivstchannelcontextinfo.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace
{

using namespace Steinberg;
using barevst3::MemoryStream;

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

/** How long a test waits for something that must happen: only a hang takes this long. */
constexpr auto hangLimit = std::chrono::minutes (10);

/** A 16-bit stereo WAV of `seconds` whose every sample is `value` (a multiple of 1/32768, kept exact). */
juce::File writeConstantWav (const juce::File& file, float value, double seconds)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 16, {}, 0));
    juce::AudioBuffer<float> buffer (2, (int) (seconds * rate));
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, buffer.getNumSamples());
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    return file;
}

/** An instance as Ardour makes one: component and controller, connected to each other. */
class Instance
{
public:
    explicit Instance (barevst3::Module& module) : component (module.createComponent())
    {
        if (component == nullptr)
            return;
        controller = module.createController (*component);
        processor = barevst3::queryInterface<Vst::IAudioProcessor> (*component, Vst::IAudioProcessor_iid);
        auto* componentPoint = barevst3::queryInterface<Vst::IConnectionPoint> (*component, Vst::IConnectionPoint_iid);
        auto* controllerPoint = controller != nullptr ? barevst3::queryInterface<Vst::IConnectionPoint> (*controller, Vst::IConnectionPoint_iid) : nullptr;
        if (componentPoint != nullptr && controllerPoint != nullptr)
            connected = componentPoint->connect (controllerPoint) == kResultOk && controllerPoint->connect (componentPoint) == kResultOk;
        points = { componentPoint, controllerPoint };
    }

    /** Ardour's teardown: deactivated, both terminated (component first), both released. */
    ~Instance()
    {
        if (processor != nullptr)
            processor->setProcessing (false);
        if (component != nullptr)
            component->setActive (false);
        if (points.first != nullptr && points.second != nullptr)
        {
            points.first->disconnect (points.second);
            points.second->disconnect (points.first);
        }
        for (auto* point : { points.first, points.second })
            if (point != nullptr)
                point->release();
        if (processor != nullptr)
            processor->release();
        if (component != nullptr)
            component->terminate();
        if (controller != nullptr)
            controller->terminate();
        if (component != nullptr)
            component->release();
        if (controller != nullptr)
            controller->release();
    }

    bool ready() const noexcept { return component != nullptr && controller != nullptr && processor != nullptr && connected; }

    /** The host restores a saved state: the component's, then the controller told of it. */
    void restore (const std::vector<std::uint8_t>& state)
    {
        MemoryStream forComponent (state), forController (state);
        EXPECT_EQ (component->setState (&forComponent), kResultOk);
        const auto told = controller->setComponentState (&forController);
        EXPECT_TRUE (told == kResultOk || told == kNotImplemented) << told;
    }

    /** The host saves the component's state. */
    std::vector<std::uint8_t> save()
    {
        MemoryStream stream;
        EXPECT_EQ (component->getState (&stream), kResultOk);
        return stream.contents();
    }

    void nameTrack (const char16_t* name)
    {
        auto* listener = barevst3::queryInterface<Vst::ChannelContext::IInfoListener> (*controller, Vst::ChannelContext::IInfoListener_iid);
        ASSERT_NE (listener, nullptr);
        barevst3::AttributeList list;
        list.setString (Vst::ChannelContext::kChannelNameKey, reinterpret_cast<const Vst::TChar*> (name));
        EXPECT_EQ (listener->setChannelContextInfos (&list), kResultOk);
        listener->release();
    }

    /** Set up for `mode` at the test's rate, the stereo buses on, activated and processing. */
    void start (int32 mode, int maxBlock)
    {
        Vst::ProcessSetup setup {};
        setup.processMode = mode;
        setup.symbolicSampleSize = Vst::kSample32;
        setup.maxSamplesPerBlock = maxBlock;
        setup.sampleRate = rate;
        EXPECT_EQ (processor->setupProcessing (setup), kResultOk);
        component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
        component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
        Vst::SpeakerArrangement in = Vst::SpeakerArr::kStereo, out = Vst::SpeakerArr::kStereo;
        processor->setBusArrangements (&in, 1, &out, 1);
        EXPECT_EQ (component->setActive (true), kResultOk);
        processor->setProcessing (true);
    }

    void stop()
    {
        processor->setProcessing (false);
        component->setActive (false);
    }

    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IAudioProcessor* processor = nullptr;

private:
    bool connected = false;
    std::pair<Vst::IConnectionPoint*, Vst::IConnectionPoint*> points { nullptr, nullptr };
};

/** The host's process thread: blocks of silence through the instance while the transport plays a
    second of the timeline over and over, until stopped; the last output sample of each block is kept. */
class ProcessThread
{
public:
    ProcessThread (Vst::IAudioProcessor& processor, int32 mode)
        : inLeft (blockSize), inRight (blockSize), outLeft (blockSize), outRight (blockSize),
          loop ([this, &processor, mode] (int block)
                {
                    float* ins[] = { inLeft.data(), inRight.data() };
                    float* outs[] = { outLeft.data(), outRight.data() };
                    Vst::ProcessContext context {};
                    context.state = Vst::ProcessContext::kPlaying;
                    context.sampleRate = rate;
                    context.projectTimeSamples = ((std::int64_t) block * blockSize) % (std::int64_t) rate;
                    barevst3::processBlock (processor, ins, outs, 2, blockSize, mode, &context);
                    last.store (outLeft.back());
                })
    {
    }

    /** Waits (a ceiling for a hang) until a block's last output sample is `value`; false if none was. */
    bool hears (float value, const std::function<void()>& meanwhile = {})
    {
        const auto end = std::chrono::steady_clock::now() + hangLimit;
        while (last.load() != value)
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            if (meanwhile)
                meanwhile();
            std::this_thread::yield();
        }
        return true;
    }

    /** Stops after at least `atLeast` more blocks. */
    void stop (int atLeast = 1) { loop.stop (atLeast); }

private:
    std::vector<float> inLeft, inRight, outLeft, outRight;
    std::atomic<float> last { 0.0f };
    bmtest::BlockLoop loop; // last: it goes first, before what its blocks use
};

/** The plug-in's own state (a value tree) within what the wrapper saves. */
juce::ValueTree treeOf (const std::vector<std::uint8_t>& state)
{
    return juce::ValueTree::readFromData (state.data(), state.size());
}

std::vector<std::uint8_t> bytesOf (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    const auto* data = static_cast<const std::uint8_t*> (out.getData());
    return { data, data + out.getDataSize() };
}

struct Bundle
{
    const char* name;
    const char* path;
    bool hasReference;   // Tandrel: B plays a reference file the state names
};

void PrintTo (const Bundle& bundle, std::ostream* out)
{
    *out << bundle.name;
}

class BundleHostThreads : public ::testing::TestWithParam<Bundle>
{
protected:
    /** A state made from `fresh`: Tandrel monitoring B without level match, asking for `reference`;
        Calden with its page's settings away from the defaults. */
    std::vector<std::uint8_t> stateWith (const std::vector<std::uint8_t>& fresh, const juce::File& reference)
    {
        auto tree = treeOf (fresh);
        if (GetParam().hasReference)
        {
            auto params = tree.getChildWithName ("PARAMS");
            params.getChildWithProperty ("id", "source").setProperty ("value", 1.0, nullptr);
            params.getChildWithProperty ("id", "levelMatch").setProperty ("value", 0.0, nullptr);
            tree.getOrCreateChildWithName ("REFERENCE", nullptr).setProperty ("path", reference.getFullPathName(), nullptr);
        }
        else
        {
            tree.getOrCreateChildWithName ("UI", nullptr).setProperty ("target", "broadcast", nullptr);
            tree.getOrCreateChildWithName ("UI", nullptr).setProperty ("autoReset", false, nullptr);
        }
        return bytesOf (tree);
    }

    bmtest::TempFolder folder;
};

TEST_P (BundleHostThreads, HostThreadsAndTheMessageThreadNeverShareAMemberWithoutOrder)
{
    barevst3::Module module (GetParam().path);
    ASSERT_TRUE (module.ready()) << GetParam().path;
    const bool reference = GetParam().hasReference;
    const auto first = writeConstantWav (folder.child ("first.wav"), 0.25f, 2.0);
    const auto second = writeConstantWav (folder.child ("second.wav"), -0.5f, 2.0);
    const auto third = writeConstantWav (folder.child ("third.wav"), 0.125f, 60.0);

    auto instance = std::make_unique<Instance> (module);
    ASSERT_TRUE (instance->ready());
    const auto fresh = instance->save();
    instance->restore (stateWith (fresh, first));
    instance->nameTrack (u"Mix");
    instance->start (Vst::kRealtime, blockSize);

    // The first reference loads and is handed back on the message thread while the host saves from
    // its own thread, over and over, until B is heard.
    auto process = std::make_unique<ProcessThread> (*instance->processor, Vst::kRealtime);
    const auto saveAndCheck = [&] (const juce::File& asked)
    {
        const auto saved = treeOf (instance->save());
        if (reference)
        {
            EXPECT_EQ (saved.getChildWithName ("REFERENCE")["path"].toString(), asked.getFullPathName());
        }
        else
        {
            EXPECT_EQ (saved.getChildWithName ("UI")["target"].toString(), "broadcast");
        }
    };
    if (reference)
    {
        EXPECT_TRUE (process->hears (0.25f, [&] { saveAndCheck (first); }));
    }

    // Restores arrive while processing, each asking for a reference not loaded yet, one after another
    // while the previous ones are still being handed back; the host saves after each.
    for (int i = 0; i < 12; ++i)
    {
        const auto next = writeConstantWav (folder.child ("restored" + juce::String (i) + ".wav"), 0.0625f, 0.25);
        instance->restore (stateWith (fresh, next));
        saveAndCheck (next);
    }
    instance->restore (stateWith (fresh, second));
    saveAndCheck (second);
    if (reference)
    {
        EXPECT_TRUE (process->hears (-0.5f, [&] { saveAndCheck (second); }));
    }
    process->stop();

    // The export: another thread of the host deactivates, sets up for offline work and activates,
    // blocks are rendered offline, and the same thread returns the instance to real time.
    std::thread ([&] { instance->stop(); instance->start (Vst::kOffline, 2 * blockSize); }).join();
    process = std::make_unique<ProcessThread> (*instance->processor, Vst::kOffline);
    if (reference)
    {
        EXPECT_TRUE (process->hears (-0.5f));
    }
    process->stop (8);
    std::thread ([&] { instance->stop(); instance->start (Vst::kRealtime, blockSize); }).join();
    saveAndCheck (second);

    // Closed while a third reference, a minute long, is being decoded.
    process = std::make_unique<ProcessThread> (*instance->processor, Vst::kRealtime);
    instance->restore (stateWith (fresh, third));
    process->stop (4);
    instance.reset();
}

INSTANTIATE_TEST_SUITE_P (Plugins, BundleHostThreads,
                          ::testing::Values (Bundle { "Tandrel", TANDREL_BUNDLE, true }, Bundle { "Calden", CALDEN_BUNDLE, false }),
                          [] (const auto& info) { return std::string (info.param.name); });

} // namespace
