// The processor in a host that calls it from a thread of its own, as Ardour does on Linux: JUCE's message
// thread is then another thread (here one this program starts, as the plug-in wrapper does), on which
// reference loads are handed back, while the host restores and saves the state, prepares, releases and
// destroys the instance from its own threads. ThreadSanitizer runs these (label "concurrency"): any member
// that two of those threads touch without an order between them is a failure. Where a test must hold one
// thread at a point while another goes on, the two meet through relaxed atomics, which give
// ThreadSanitizer no order of their own: whatever order it sees comes from the processor. Off the
// message thread an instance is destroyed as JUCE's VST3 wrapper destroys it on Linux, with the message
// thread held between two messages (the parameter state's timer fires there), and made with it held too:
// JUCE's parameter state starts that timer before it has put its parameters in place, a race of JUCE's
// own that the timer's first 100 ms hide in practice.
#include "ProcessorTestSupport.h"

#include "support/BlockLoop.h"
#include "support/MessagePump.h"
#include "support/juce/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

namespace
{

/** JUCE's message thread on a thread of its own, as the VST3 wrapper runs it in a host without JUCE. */
class MessageThread
{
public:
    MessageThread()
    {
        std::atomic<bool> started { false };
        thread = std::thread ([this, &started]
        {
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
            started.store (true);
            while (! stopping.load())
                if (! juce::dispatchNextMessageOnSystemQueue (true))
                    juce::Thread::sleep (1);
        });
        while (! started.load())
            std::this_thread::yield();
    }

    ~MessageThread()
    {
        stopping.store (true);
        thread.join();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    }

private:
    std::atomic<bool> stopping { false };
    std::thread thread;
};

/** Runs `work` on the message thread and waits until it has run (a ceiling for a hang only; the event
    outlives a wait that gave up). */
void onMessageThread (std::function<void()> work)
{
    const auto done = std::make_shared<juce::WaitableEvent>();
    juce::MessageManager::callAsync ([done, work = std::move (work)] { work(); done->signal(); });
    ASSERT_TRUE (done->wait (bmtest::hangLimitMs)) << "the message thread never ran the work";
}

/** Waits until `flag` is set, reading it relaxed so that the wait orders nothing for ThreadSanitizer. */
bool await (const std::atomic<bool>& flag)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (bmtest::hangLimitMs);
    while (! flag.load (std::memory_order_relaxed))
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

/** Destroys off the message thread as the VST3 wrapper does: with the message thread held. */
struct DestroyAsTheWrapperDoes
{
    void operator() (btp::BrevantTandrelProcessor* processor) const
    {
        const juce::MessageManagerLock messageThreadHeld;
        delete processor;
    }
};

using Instance = std::unique_ptr<btp::BrevantTandrelProcessor, DestroyAsTheWrapperDoes>;

/** Makes an instance with the message thread held (see above). */
template <typename... Args>
Instance makeInstance (Args&&... args)
{
    const juce::MessageManagerLock messageThreadHeld;
    return Instance (new btp::BrevantTandrelProcessor (std::forward<Args> (args)...));
}

/** A host's audio thread: blocks of silence through the processor until stopped. */
std::unique_ptr<bmtest::BlockLoop> audioThread (btp::BrevantTandrelProcessor& processor)
{
    return std::make_unique<bmtest::BlockLoop> ([&processor] (int) { bttest::processSilence (processor, 2, 512); });
}

/** A saved state that asks for `path`, with a page setting of `view`. */
juce::MemoryBlock stateAskingFor (const juce::File& path, const juce::String& view)
{
    const auto source = makeInstance();
    juce::MemoryBlock block;
    source->getStateInformation (block);
    auto root = juce::ValueTree::readFromData (block.getData(), block.getSize());
    root.getChildWithName ("REFERENCE").setProperty ("path", path.getFullPathName(), nullptr);
    root.getChildWithName ("UI").setProperty ("view", view, nullptr);
    juce::MemoryOutputStream out;
    root.writeToStream (out);
    return out.getMemoryBlock();
}

/** What a saved block holds: the reference asked for and the page's view. */
std::pair<juce::String, juce::String> savedPathAndView (const juce::MemoryBlock& block)
{
    const auto root = juce::ValueTree::readFromData (block.getData(), block.getSize());
    return { root.getChildWithName ("REFERENCE")["path"].toString(), root.getChildWithName ("UI")["view"].toString() };
}

class ProcessorThreads : public testing::Test
{
protected:
    juce::File wav (const juce::String& name, double rate, double seconds = 1.0)
    {
        return bttest::writeWav (folder.child (name), rate, 2, (int) (seconds * rate), bttest::noiseSample);
    }

    /** Waits on the message thread until every load asked for has been handed back. */
    void settle (btp::BrevantTandrelProcessor& processor)
    {
        bool settled = false;
        const auto end = juce::Time::getMillisecondCounterHiRes() + bmtest::hangLimitMs;
        while (! settled && juce::Time::getMillisecondCounterHiRes() < end)
            onMessageThread ([&] { settled = processor.getNumLoadsInFlight() == 0; });
        ASSERT_TRUE (settled);
    }

    bmtest::TempFolder folder;
    bttest::ReaderControl readers;
};

// The host restores and saves on its own thread while a load the page asked for is being handed back on
// the message thread, which stays inside that hand-back until the host is done; then the export's
// deactivation and activation (from another of the host's threads) and a rate change. What a restore
// asks for is saved at once, before the message thread takes it up, and is what the instance then
// plays; the page's answer came once.
TEST_F (ProcessorThreads, HostRestoresAndSavesWhileALoadIsHandedBack)
{
    const auto first = wav ("first.wav", 48000.0);
    const auto chosen = wav ("chosen.wav", 44100.0);
    const auto restored = wav ("restored.wav", 48000.0);

    auto processor = makeInstance (readers.opener());
    processor->prepareToPlay (48000.0, 512);
    auto audio = audioThread (*processor);
    const auto opening = stateAskingFor (first, "meters");
    const auto restore = stateAskingFor (restored, "spectrum");
    processor->setStateInformation (opening.getData(), (int) opening.getSize());

    std::atomic<bool> answering { false }, hostDone { false };
    int answers = 0;
    onMessageThread ([&]
    {
        processor->loadReference (chosen, [&] (btp::ReferenceInfo info)
        {
            EXPECT_TRUE (info.ok) << info.error;
            ++answers;
            answering.store (true, std::memory_order_relaxed);
            EXPECT_TRUE (await (hostDone));
        });
    });

    ASSERT_TRUE (await (answering));
    processor->setStateInformation (restore.getData(), (int) restore.getSize());
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    EXPECT_EQ (savedPathAndView (saved), std::make_pair (restored.getFullPathName(), juce::String ("spectrum")));
    hostDone.store (true, std::memory_order_relaxed);

    // After an export the host deactivates and activates again, from another thread of its own.
    audio->stop();
    std::thread ([&] { processor->releaseResources(); processor->prepareToPlay (48000.0, 1024); }).join();
    audio = audioThread (*processor);
    audio->stop (4);
    processor->prepareToPlay (44100.0, 512);
    settle (*processor);

    processor->getStateInformation (saved);
    EXPECT_EQ (savedPathAndView (saved), std::make_pair (restored.getFullPathName(), juce::String ("spectrum")));
    onMessageThread ([&]
    {
        EXPECT_EQ (answers, 1);
        EXPECT_EQ (processor->getReferenceStatus(), btp::BrevantTandrelProcessor::ReferenceStatus::ready);
        EXPECT_EQ (processor->getCurrentReferencePath(), restored.getFullPathName());
        const auto current = processor->engine.getReference();
        ASSERT_NE (current, nullptr);
        EXPECT_EQ (current->sampleRate, 44100.0);
    });

    processor.reset();
}

// Restore after restore from the host's thread, each asking for another reference, with saves in
// between while the message thread takes each restore up: every save holds the latest restore's
// reference and place, whether the message thread has taken it up yet or not.
TEST_F (ProcessorThreads, EverySaveAfterARestoreHoldsIt)
{
    constexpr int restores = 150, savesEach = 25;
    auto processor = makeInstance (readers.opener());
    processor->prepareToPlay (48000.0, 512);
    const auto base = stateAskingFor (folder.child ("none.wav"), "spectrum");

    for (int i = 0; i < restores; ++i)
    {
        // Missing files: the message thread takes each up at once, with no decode.
        const auto path = folder.child ("missing" + juce::String (i) + ".wav");
        auto root = juce::ValueTree::readFromData (base.getData(), base.getSize());
        root.getChildWithName ("REFERENCE").setProperty ("path", path.getFullPathName(), nullptr).setProperty ("start", (double) i, nullptr);
        juce::MemoryOutputStream out;
        root.writeToStream (out);
        processor->setStateInformation (out.getData(), (int) out.getDataSize());

        for (int j = 0; j < savesEach; ++j)
        {
            juce::MemoryBlock saved;
            processor->getStateInformation (saved);
            const auto reference = juce::ValueTree::readFromData (saved.getData(), saved.getSize()).getChildWithName ("REFERENCE");
            ASSERT_EQ (reference["path"].toString(), path.getFullPathName()) << "restore " << i << ", save " << j;
            ASSERT_EQ ((double) reference["start"], (double) i) << "restore " << i << ", save " << j;
        }
    }

    onMessageThread ([&] { EXPECT_EQ (processor->getReferenceStatus(), btp::BrevantTandrelProcessor::ReferenceStatus::missing); });
}

// The page changes its settings on the message thread while the host saves on its own, both many times
// over: every save holds a whole set of settings.
TEST_F (ProcessorThreads, HostSavesWhileThePageChangesItsSettings)
{
    constexpr int rounds = 200;
    auto processor = makeInstance (readers.opener());

    std::atomic<bool> pageDone { false };
    juce::MessageManager::callAsync ([&]
    {
        // New keys each round: the settings' storage grows under the saves.
        for (int i = 0; i < rounds; ++i)
            processor->setUiProperty (juce::Identifier ("setting" + juce::String (i)), i);
        pageDone.store (true);
    });

    int saves = 0;
    for (; saves < rounds || ! pageDone.load(); ++saves)
    {
        juce::MemoryBlock saved;
        processor->getStateInformation (saved);
        const auto ui = juce::ValueTree::readFromData (saved.getData(), saved.getSize()).getChildWithName ("UI");
        ASSERT_TRUE (ui.isValid());
        EXPECT_EQ (ui["view"].toString(), "spectrum");
    }

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    EXPECT_EQ ((int) juce::ValueTree::readFromData (saved.getData(), saved.getSize()).getChildWithName ("UI")["setting199"], 199);
}

// The host destroys the instance on its own thread just after the message thread took one of its loads
// back: the hand-back's work and the destruction must be ordered, one wholly before the other.
TEST_F (ProcessorThreads, DestroyedJustAfterAHandBack)
{
    const auto reference = wav ("reference.wav", 48000.0);

    auto processor = makeInstance (readers.opener());
    processor->prepareToPlay (48000.0, 512);

    std::atomic<bool> answered { false };
    onMessageThread ([&]
    {
        processor->loadReference (reference, [&] (btp::ReferenceInfo) { answered.store (true, std::memory_order_relaxed); });
    });

    ASSERT_TRUE (await (answered));
    processor.reset();
    onMessageThread ([] {});
}

// Two instances under one budget with room for one reference: the second's load, handed back on the
// message thread, lets go of the first's reference, which nobody plays any more, just as the host
// destroys the first on its own thread. Telling the first and its destruction must be ordered.
TEST_F (ProcessorThreads, DestroyedAsAnotherInstancesLoadLetsGoOfItsReference)
{
    const auto first = wav ("first.wav", 48000.0, 2.0);
    const auto second = wav ("second.wav", 48000.0, 2.0);
    const std::uint64_t oneReference = 2 * 96000 * sizeof (float);
    btp::ReferenceMemoryBudget budget (oneReference + oneReference / 2);

    auto leaving = makeInstance (readers.opener(), budget);
    const auto staying = makeInstance (readers.opener(), budget);
    leaving->prepareToPlay (48000.0, 512);
    staying->prepareToPlay (48000.0, 512);

    std::atomic<bool> loaded { false };
    onMessageThread ([&] { leaving->loadReference (first, [&] (btp::ReferenceInfo) { loaded.store (true); }); });
    ASSERT_TRUE (await (loaded));
    onMessageThread ([&] { leaving->clearReference(); });

    std::atomic<bool> answered { false };
    onMessageThread ([&]
    {
        staying->loadReference (second, [&] (btp::ReferenceInfo) { answered.store (true, std::memory_order_relaxed); });
    });
    ASSERT_TRUE (await (answered));
    leaving.reset();

    onMessageThread ([&] { EXPECT_EQ (staying->getCurrentReferencePath(), second.getFullPathName()); });
    EXPECT_EQ (budget.getKeptBytes(), oneReference);
}

// Destroyed on the host's thread with a decode running and hand-backs waiting behind a busy message
// thread (a failed load's answer, the rate rule of a prepare, a restore's reference): the decode stops,
// and what arrives afterwards does nothing.
TEST_F (ProcessorThreads, DestroyedMidLoadLeavesLaterHandBacksWithNothingToDo)
{
    const auto reference = wav ("long.wav", 48000.0, 20.0);
    const auto other = wav ("other.wav", 48000.0);
    const auto unreadable = folder.child ("unreadable.wav");
    unreadable.replaceWithText ("not audio");

    auto processor = makeInstance (readers.opener());
    processor->prepareToPlay (48000.0, 512);
    const auto restore = stateAskingFor (other, "meters");

    readers.hold();
    std::atomic<bool> destroyed { false };
    std::atomic<int> answers { 0 };
    juce::MessageManager::callAsync ([&]
    {
        // The unreadable file's answer is posted at once, behind this message; the long decode then
        // holds at its first read.
        processor->loadReference (unreadable, [&] (btp::ReferenceInfo) { ++answers; });
        processor->loadReference (reference, [&] (btp::ReferenceInfo) { ++answers; });
        EXPECT_TRUE (await (destroyed));
    });

    while (readers.decodes() < 2 || readers.reads() < 1)
        std::this_thread::yield();
    processor->prepareToPlay (44100.0, 512);
    processor->setStateInformation (restore.getData(), (int) restore.getSize());

    // The destructor raises the pool's stop flag and waits for the held read, which goes on once it sees it.
    // The message thread is held already, by the message above.
    std::thread releaser ([&] { while (! readers.stopRequested()) std::this_thread::yield(); readers.release(); });
    delete processor.release();
    releaser.join();
    destroyed.store (true, std::memory_order_relaxed);

    onMessageThread ([] {});
    EXPECT_EQ (answers.load(), 0);
    EXPECT_EQ (readers.decodes(), 2);
}

} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    testing::InitGoogleTest (&argc, argv);
    const MessageThread messageThread;
    return RUN_ALL_TESTS();
}
