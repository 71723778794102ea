#include "HandOffInbox.h"

#include <gtest/gtest.h>

namespace
{
TEST (HandOffInbox, KeepsHandOffsUntilTheWindowOpensThenPassesThemOnInOrder)
{
    sorapp::HandOffInbox inbox;
    std::vector<juce::Array<juce::File>> passed;
    const juce::Array<juce::File> first { juce::File ("/a.wav") }, second { juce::File ("/b.wav"), juce::File ("/c.wav") };

    // Launches that came while the window was being built.
    inbox.receive (first);
    inbox.receive ({});
    inbox.receive (second);
    EXPECT_TRUE (passed.empty());

    inbox.open ([&] (const juce::Array<juce::File>& files) { passed.push_back (files); });
    EXPECT_EQ (passed, (std::vector<juce::Array<juce::File>> { first, {}, second })) << "each once, in order";

    // Once open, at once; after closing, never.
    inbox.receive (first);
    EXPECT_EQ (passed.size(), 4u);
    inbox.close();
    inbox.receive (second);
    EXPECT_EQ (passed.size(), 4u);
}
} // namespace
