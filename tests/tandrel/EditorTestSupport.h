#pragma once

// The editor headless: the recording page host, a scripted play head, ticks driven by the test (no
// timer waits) and a reference dialog the test answers itself.

#include "ProcessorTestSupport.h"

#include "tandrel/BrevantTandrelEditor.h"

#include "support/MessagePump.h"
#include "support/juce/TempFolder.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace bttest
{

/** One dialog the editor opened: what it asked for, and the callback that answers it. */
struct OpenedDialog
{
    btp::BrevantTandrelEditor::DialogRequest request;
    webhost::AudioFileDialog::Callback answer;
};

/** What a native function answered: nothing (yet), or its value. */
struct Answer
{
    std::shared_ptr<std::optional<juce::var>> value = std::make_shared<std::optional<juce::var>>();

    bool arrived() const { return value->has_value(); }
    const juce::var& get() const { return **value; }
    /** The answer as the page receives it: strict JSON text. */
    juce::String json() const;
};

class EditorTest : public ::testing::Test
{
protected:
    EditorTest();
    ~EditorTest() override;

    /** A new editor on the processor (the one before it, if any, is closed first). */
    void open();
    void close() { editor.reset(); }

    /** Calls a native function as the page would. */
    Answer call (const juce::String& name, const std::vector<juce::var>& args = {});

    /** Calls and expects the answer before the call returns. */
    juce::var callNow (const juce::String& name, const std::vector<juce::var>& args = {});

    /** Pumps the message thread until the answer came (a ceiling of 60 s for a hang). */
    static bool waitFor (const Answer& answer);

    /** One tick of the editor; the newest bt_frames and bt_state it sent. */
    void tick();
    juce::var lastFrames() const { return lastEvent ("bt_frames"); }
    juce::var lastState() const { return lastEvent ("bt_state"); }
    juce::var lastEvent (const juce::String& name) const;
    juce::String lastEventJson (const juce::String& name) const;

    /** `numSamples` of a 997 Hz sine of peak `level` (0: silence) on both channels through the
        processor, in blocks of 512, its phase running on from call to call. */
    void play (int numSamples, float level = 0.0f);

    /** A stereo 16-bit WAV of seeded noise, `seconds` long, at 48 kHz. */
    juce::File writeNoise (const juce::String& name, double seconds);

    bmtest::TempFolder temp;
    ReaderControl readers;
    btp::BrevantTandrelProcessor processor { readers.opener() };
    FakePlayHead head;
    std::vector<OpenedDialog> dialogs;
    std::unique_ptr<btp::BrevantTandrelEditor> editor;
    long long sinePhase = 0;
};

/** The keys of a var object, in order. */
juce::StringArray keysOf (const juce::var& object);

} // namespace bttest
