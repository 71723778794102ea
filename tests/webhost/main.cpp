#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdlib>

// JUCE's message manager must exist for the message-thread code under test; this thread is it.
int main (int argc, char** argv)
{
    // Headless by design: a display that happens to be there (and may go away mid-run, taking
    // the process with it) has no part in these tests. JUCE falls back to ":0" when DISPLAY is
    // unset, so it gets a name no server can have.
    ::setenv ("DISPLAY", ":none", 1);

    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
