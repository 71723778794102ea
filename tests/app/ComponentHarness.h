#pragma once

#include "FakeAudioOutput.h"
#include "SorlinComponent.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <optional>

namespace sortest
{

/**
    A main component on the recording backend with the fake audio output: the page's calls are
    made through the view, events read back from it, the message queue pumped by the test thread.
*/
class ComponentHarness : public testing::Test
{
protected:
    using Event = webhost::WebBrowserComponent::RecordedEvent;

    void SetUp() override { makeComponent(); }

    void TearDown() override { component.reset(); }

    void makeComponent()
    {
        component.reset();
        component = std::make_unique<sorapp::SorlinComponent> (sorapp::SorlinComponent::Backend::recording,
                                                               std::make_unique<FakeOutputType> (output));
        component->setVisible (true); // as the window's content is; hidden views send nothing
        view().clearRecordedEvents();
    }

    sorapp::SorlinWebView& view() const { return *component->getWebView(); }

    const std::vector<Event>& events() const { return view().getRecordedEvents(); }

    juce::StringArray eventNames() const
    {
        juce::StringArray names;
        for (const auto& e : events())
            names.add (e.name.toString());
        return names;
    }

    /** The payloads of one event, as the page parses them (bare strings and booleans too). */
    std::vector<juce::var> payloads (const juce::String& name) const
    {
        std::vector<juce::var> found;
        for (const auto& e : events())
            if (e.name.toString() == name)
                found.push_back (juce::JSON::fromString (e.json));
        return found;
    }

    /** Calls a native function as the page would and returns its immediate answer, if any. */
    std::optional<juce::var> call (const char* name, const juce::Array<juce::var>& args = {})
    {
        std::optional<juce::var> answer;
        EXPECT_TRUE (view().invokeNativeFunctionForTesting (name, args, [&answer] (juce::var v) { answer = v; })) << name;
        return answer;
    }

    const sorapp::Track* track (const juce::String& id) const { return component->findTrack (id); }

    juce::String status (const juce::String& id) const
    {
        const auto* t = track (id);
        return t != nullptr ? t->status : juce::String ("<gone>");
    }

    /** Pumps messages until the track's status is one of the given ones (or it times out). */
    bool waitForStatus (const juce::String& id, const juce::StringArray& wanted, int timeoutMs = bmtest::hangLimitMs)
    {
        return pumpUntil ([&] { return wanted.contains (status (id)); }, timeoutMs);
    }

    /** Pumps until the pool has no job left and the messages they posted were delivered. */
    void settle (int timeoutMs = bmtest::hangLimitMs)
    {
        pumpUntil ([&] { return component->getPool().getNumJobs() == 0; }, timeoutMs);
        pumpFor (30);
    }

    /** Adds one file and waits until its header was read; returns its id. */
    juce::String addAndRead (const juce::File& file)
    {
        component->addFiles ({ file });
        const auto id = component->getTracks().back()->id;
        waitForStatus (id, { "ready", "error" });
        return id;
    }

    /** Analyses a track and waits for the outcome. */
    void analyse (const juce::String& id)
    {
        call ("sor_analyze", { id });
        waitForStatus (id, { "analyzed", "error" });
    }

    juce::File wav (const juce::String& name, int numChannels = 2, int numSamples = 4410, double rate = 44100.0) const
    {
        return writeWav (temp.child (name), rate, numChannels, numSamples);
    }

    TempFolder temp;
    std::shared_ptr<FakeOutputState> output = std::make_shared<FakeOutputState>();
    std::unique_ptr<sorapp::SorlinComponent> component;
};

} // namespace sortest
