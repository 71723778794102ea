// The processor with a scripted play head: host time, transport requests, and what prepareToPlay does
// to the reference cache.

#include "ProcessorTestSupport.h"

#include "support/MessagePump.h"
#include "support/juce/TempFolder.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{

using bttest::FakePlayHead;

TEST (TandrelProcessor, IdentityAndBuses)
{
    btp::BrevantTandrelProcessor processor;
    EXPECT_EQ (processor.getName(), "Brevant Tandrel");
    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    // The rate is 48000 before any prepareToPlay.
    EXPECT_EQ (processor.getCurrentSampleRate(), 48000.0);

    using Set = juce::AudioChannelSet;
    // Matching mono or stereo layouts are accepted; mono in with stereo out is not.
    for (const auto& [in, out, supported] : { std::tuple { Set::mono(), Set::mono(), true },
                                              std::tuple { Set::stereo(), Set::stereo(), true },
                                              std::tuple { Set::mono(), Set::stereo(), false } })
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), supported);
    }
}

// A position with time in samples only is divided by the prepared rate (48000 before any prepare).
TEST (TandrelProcessor, HostTimeFromSamplesUsesThePreparedRate)
{
    btp::BrevantTandrelProcessor processor;
    FakePlayHead head;
    processor.setPlayHead (&head);
    juce::AudioPlayHead::PositionInfo info;
    info.setIsPlaying (true);
    info.setTimeInSamples (88200);
    head.position = info;

    processor.prepareToPlay (48000.0, 512);
    // The second prepare sets the rate used for the division, so 88200 / 44100 gives exactly 2
    // seconds.
    processor.prepareToPlay (44100.0, 512);
    bttest::processSilence (processor, 2, 256);
    EXPECT_EQ (processor.engine.getHostTime(), 2.0);
    EXPECT_TRUE (processor.engine.isPlaying());

    btp::BrevantTandrelProcessor unprepared;
    unprepared.setPlayHead (&head);
    unprepared.engine.prepare (44100.0, 512, 2);   // the engine alone: the processor's rate stays at 48000
    bttest::processSilence (unprepared, 2, 256);
    // The rate is still the processor's 48000, giving 1.8375 seconds.
    EXPECT_EQ (unprepared.engine.getHostTime(), 88200.0 / 48000.0);

    // No time at all: playing as the head says, at time 0.
    info.setTimeInSamples ({});
    head.position = info;
    bttest::processSilence (processor, 2, 256);
    EXPECT_EQ (processor.engine.getHostTime(), 0.0);
    EXPECT_TRUE (processor.engine.isPlaying());
}

// A request is taken by the next block with a play head: carried out when the host allows it, dropped
// when it does not; without a play head it waits.
TEST (TandrelProcessor, TransportRequests)
{
    btp::BrevantTandrelProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    FakePlayHead head;
    head.place (true, 1.0, 48000.0);

    // Request 1 asks for play, so the head sees true. Request 2 asks for stop, so the head sees
    // false. Request 0 means nothing is pending.
    struct Case { const char* what; bool hasHead; bool allows; int request; std::vector<bool> calls; int left; };
    const Case cases[] {
        { "stop, allowed", true, true, 2, { false }, 0 },
        { "play, allowed", true, true, 1, { true }, 0 },
        { "play, refused", true, false, 1, {}, 0 },
        { "nothing asked", true, true, 0, {}, 0 },
        { "no play head", false, true, 1, {}, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        head.allowsTransport = c.allows;
        head.transportCalls.clear();
        processor.setPlayHead (c.hasHead ? &head : nullptr);
        // This is seeded opposite to what the head allows, so the check below shows that a block
        // with a head rewrote it and a block without one left it alone.
        processor.canControlTransport.store (! c.allows);
        processor.transportRequest.store (c.request);

        bttest::processSilence (processor, 2, 128);
        EXPECT_EQ (head.transportCalls, c.calls);
        // A refused request is still cleared; only a block without a play head leaves it pending.
        EXPECT_EQ (processor.transportRequest.load(), c.left);
        EXPECT_EQ (processor.canControlTransport.load(), c.hasHead ? c.allows : ! c.allows);

        bttest::processSilence (processor, 2, 128);
        EXPECT_EQ (head.transportCalls, c.calls) << "a request is carried out once";
    }

    // The waiting request goes out with the first block that has a head.
    processor.setPlayHead (&head);
    bttest::processSilence (processor, 2, 128);
    EXPECT_EQ (head.transportCalls, std::vector<bool> { true });
    EXPECT_EQ (processor.transportRequest.load(), 0);
}

// Two references are decoded at 44100 Hz, the second of which becomes current. The control counts
// decodes through the opener it gives the processor.
class CacheRuleTest : public testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<btp::BrevantTandrelProcessor> (control.opener());
        processor->setPlayHead (&head);
        processor->prepareToPlay (44100.0, 512);
        first = bttest::writeWav (folder.child ("first.wav"), 44100.0, 2, 22050, bttest::noiseSample);
        second = bttest::writeWav (folder.child ("second.wav"), 44100.0, 2, 22050, bttest::noiseSample);
        ASSERT_TRUE (bttest::loadAndWait (*processor, first).ok);
        ASSERT_TRUE (bttest::loadAndWait (*processor, second).ok);
        ASSERT_EQ (control.decodes(), 2);
    }

    double currentRate() const
    {
        // A rate of 0 means no reference is loaded.
        const auto reference = processor->engine.getReference();
        return reference != nullptr ? reference->sampleRate : 0.0;
    }

    bmtest::TempFolder folder;
    bttest::ReaderControl control;
    FakePlayHead head;
    std::unique_ptr<btp::BrevantTandrelProcessor> processor;
    juce::File first, second;
};

TEST_F (CacheRuleTest, WithinHalfAHertzKeepsTheCache)
{
    // 44100.4 Hz is within half a hertz of 44100, so nothing is cleared or decoded again.
    processor->prepareToPlay (44100.4, 512);
    bttest::settleLoads (*processor);
    EXPECT_EQ (processor->getReferenceCache().size(), 2u);
    EXPECT_EQ (processor->getCurrentReferencePath(), second.getFullPathName());
    EXPECT_EQ (currentRate(), 44100.0);
    EXPECT_EQ (control.decodes(), 2);
}

TEST_F (CacheRuleTest, NewRateEmptiesTheCacheSilencesBAndReloadsOnlyTheCurrentReference)
{
    // The cache empties and B goes null within prepareToPlay itself, before any message is pumped.
    // Only the current path is queued, and its status is loading.
    processor->prepareToPlay (48000.0, 512);
    EXPECT_TRUE (processor->getReferenceCache().empty());
    EXPECT_EQ (processor->engine.getReference(), nullptr);
    EXPECT_EQ (processor->getRequestedReferencePath(), second.getFullPathName());
    EXPECT_EQ (processor->getReferenceStatus(), btp::BrevantTandrelProcessor::ReferenceStatus::loading);

    bttest::settleLoads (*processor);
    // The third decode is the one reload of the current reference.
    EXPECT_EQ (control.decodes(), 3);
    ASSERT_EQ (processor->getReferenceCache().size(), 1u);
    EXPECT_EQ (processor->getReferenceCache().begin()->first, second.getFullPathName());
    EXPECT_EQ (processor->getCurrentReferencePath(), second.getFullPathName());
    EXPECT_EQ (currentRate(), 48000.0);
}

TEST_F (CacheRuleTest, NewRateWithNothingCurrentLoadsNothing)
{
    processor->clearReference();
    // With no current reference, the new rate clears the cache without decoding anything, so the
    // decode count stays at 2.
    processor->prepareToPlay (48000.0, 512);
    bttest::settleLoads (*processor);
    EXPECT_TRUE (processor->getReferenceCache().empty());
    EXPECT_EQ (processor->engine.getReference(), nullptr);
    EXPECT_EQ (control.decodes(), 2);
}

// A host that prepares on another thread: B falls silent at once (the cache belongs to the message
// thread, which applies the rule afterwards), and comes back at the new rate.
TEST_F (CacheRuleTest, PrepareOnAnotherThread)
{
    // Parameter 0 is source; a normalised value of 1.0 selects B.
    processor->getParameters()[0]->setValueNotifyingHost (1.0f);   // B heard
    head.place (true, 0.1, 44100.0);
    // With silent input, any output comes from the reference.
    ASSERT_GT (bttest::processConstant (*processor, 512, 0.0f).getMagnitude (0, 0, 512), 0.0f);

    float magnitudeAfterPrepare = -1.0f;
    std::thread host ([&]
    {
        processor->prepareToPlay (48000.0, 512);
        magnitudeAfterPrepare = bttest::processConstant (*processor, 512, 0.0f).getMagnitude (0, 0, 512);
    });
    // The join happens before the checks, so the thread's writes are visible to them.
    host.join();

    EXPECT_EQ (magnitudeAfterPrepare, 0.0f) << "B kept playing a buffer made for 44.1 kHz";
    EXPECT_EQ (processor->getReferenceCache().size(), 2u) << "the cache changed off the message thread";

    // The rule runs later on the message thread, so pumping is needed before the reload appears.
    EXPECT_TRUE (bmtest::pumpMessagesUntil ([this] { return currentRate() == 48000.0; }));
    bttest::settleLoads (*processor);
    EXPECT_EQ (processor->getReferenceCache().size(), 1u);
    EXPECT_EQ (control.decodes(), 3);
    // Output is audible again at the new rate.
    head.place (true, 0.2, 48000.0);
    EXPECT_GT (bttest::processConstant (*processor, 512, 0.0f).getMagnitude (0, 0, 512), 0.0f);
}

} // namespace
