// The loudness meter's processor called from a host's own thread while its page changes settings on the
// message thread, as in Ardour on Linux with the editor open: the host saves and restores from its GUI
// thread, which need not be JUCE's message thread, and deactivates and activates the plug-in around an
// export from yet another. ThreadSanitizer runs this (label "concurrency"): the settings must never be
// touched by two threads without an order between them.
#include "BrevantCaldenProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{

TEST (CaldenThreads, HostSavesRestoresAndPreparesWhileThePageChangesSettings)
{
    constexpr int rounds = 200;
    bcp::BrevantCaldenProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    std::atomic<bool> hostDone { false };
    std::thread host ([&]
    {
        for (int i = 0; i < rounds; ++i)
        {
            juce::MemoryBlock saved;
            processor.getStateInformation (saved);
            const auto ui = juce::ValueTree::readFromData (saved.getData(), saved.getSize()).getChildWithName ("UI");
            EXPECT_TRUE (ui.hasProperty ("resolution") && ui.hasProperty ("target")) << ui.toXmlString();
            processor.setStateInformation (saved.getData(), (int) saved.getSize());
            if (i % 20 == 0)
            {
                processor.releaseResources();
                processor.prepareToPlay (48000.0, 512);
            }
        }
        hostDone.store (true);
    });

    // The page, on the message thread (the test's): a setting changed over and over until the host is done.
    const char* const resolutions[] = { "fft", "oct24", "oct12", "oct6", "oct3" };
    for (int changes = 0; ! hostDone.load() || changes < rounds; ++changes)
        processor.setUiProperty ("resolution", resolutions[changes % 5]);
    host.join();

    processor.setUiProperty ("resolution", "oct6");
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    EXPECT_EQ (juce::ValueTree::readFromData (saved.getData(), saved.getSize()).getChildWithName ("UI")["resolution"].toString(), "oct6");
}

} // namespace
