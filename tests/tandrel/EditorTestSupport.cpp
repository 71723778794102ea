#include "EditorTestSupport.h"

#include "StrictJson.h"

namespace bttest
{

juce::String Answer::json() const
{
    return arrived() ? webhost::toStrictJson (get()) : juce::String ("(no answer)");
}

EditorTest::EditorTest()
{
    processor.setPlayHead (&head);
    processor.prepareToPlay (48000.0, 512);
    open();
}

EditorTest::~EditorTest()
{
    editor.reset();
    settleLoads (processor);
    processor.setPlayHead (nullptr);
}

void EditorTest::open()
{
    editor.reset();
    btp::BrevantTandrelEditor::Environment environment;
    environment.backend = webhost::WebBrowserComponent::Backend::recording;
    environment.launchDialog = [this] (const btp::BrevantTandrelEditor::DialogRequest& request,
                                       webhost::AudioFileDialog::Callback answer)
    {
        dialogs.push_back ({ request, std::move (answer) });
    };
    editor = std::make_unique<btp::BrevantTandrelEditor> (processor, std::move (environment));
}

Answer EditorTest::call (const juce::String& name, const std::vector<juce::var>& arguments)
{
    juce::Array<juce::var> args;
    for (const auto& a : arguments)
        args.add (a);

    Answer answer;
    auto target = answer.value;
    const bool known = editor->getWebView()->invokeNativeFunctionForTesting (name, args, [target] (juce::var v)
    {
        EXPECT_FALSE (target->has_value()) << "answered twice";
        *target = v;
    });
    EXPECT_TRUE (known) << name;
    return answer;
}

juce::var EditorTest::callNow (const juce::String& name, const std::vector<juce::var>& args)
{
    const auto answer = call (name, args);
    EXPECT_TRUE (answer.arrived()) << name << " did not answer at once";
    return answer.arrived() ? answer.get() : juce::var();
}

bool EditorTest::waitFor (const Answer& answer)
{
    return bmtest::pumpMessagesUntil ([&] { return answer.arrived(); });
}

void EditorTest::tick()
{
    editor->tick();
}

const webhost::WebBrowserComponent::RecordedEvent* EditorTest::newest (const juce::String& name) const
{
    const auto& events = editor->getWebView()->getRecordedEvents();

    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (it->name.toString() == name)
            return &*it;

    return nullptr;
}

juce::var EditorTest::lastEvent (const juce::String& name) const
{
    const auto* event = newest (name);
    return event != nullptr ? event->payload : juce::var();
}

juce::String EditorTest::lastEventJson (const juce::String& name) const
{
    const auto* event = newest (name);
    return event != nullptr ? event->json : juce::String();
}

void EditorTest::play (int numSamples, float level)
{
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    for (int done = 0; done < numSamples;)
    {
        const int n = std::min (512, numSamples - done);
        buffer.setSize (2, n, false, false, true);

        for (int i = 0; i < n; ++i)
        {
            const auto x = level * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * (double) sinePhase++ / 48000.0);
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }

        processor.processBlock (buffer, midi);
        done += n;
    }
}

juce::File EditorTest::writeNoise (const juce::String& name, double seconds)
{
    return writeWav (temp.child (name), 48000.0, 2, (int) std::lround (seconds * 48000.0), noiseSample);
}

juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;

    if (auto* o = object.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());

    return keys;
}

} // namespace bttest
