// The reference plug-in's editor tick against its 33 ms period, all from one run: with a reference
// current, both analyser frames built, the state with its 2048-value waveform built, and both written
// as the JSON text the page receives (target < 10 % of the period); the bytes that sends per second.
// Also the whole tick through the recording page host, which parses each message back as well (an
// upper bound for the real one).

#include "tandrel/BrevantTandrelEditor.h"
#include "tandrel/TandrelMessages.h"

#include "StrictJson.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

template <typename Work>
double medianMs (int runs, Work&& work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
    {
        const auto start = Clock::now();
        work();
        times.push_back (std::chrono::duration<double, std::milli> (Clock::now() - start).count());
    }
    return median (times);
}

/** A three-minute reference with a full analysis: what the state carries every tick. */
std::shared_ptr<bt::ReferenceBuffer> makeReference()
{
    auto buffer = std::make_shared<bt::ReferenceBuffer>();
    buffer->name = "reference.wav";
    buffer->sampleRate = 48000.0;
    buffer->left.resize (48000 * 180);
    juce::Random random (7);
    for (auto& x : buffer->left)
        x = (random.nextFloat() - 0.5f) * 0.5f;
    buffer->right = buffer->left;
    buffer->analysis = bt::analyseReference ({ buffer->left.data(), buffer->right.data() }, buffer->left.size(), 48000.0);
    return buffer;
}

} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    btp::BrevantTandrelProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    // A second of noise through both analysers.
    processor.engine.setReference (makeReference());
    {
        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;
        juce::Random random (3);
        for (int b = 0; b < 94; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    block.setSample (c, i, (random.nextFloat() - 0.5f) * 0.3f);
            processor.processBlock (block, midi);
        }
    }

    btp::BrevantTandrelEditor::Environment environment;
    environment.backend = webhost::WebBrowserComponent::Backend::recording;
    btp::BrevantTandrelEditor editor (processor, environment);

    bt::AnalyserFrame frameA, frameB;
    std::size_t bytes = 0;
    const auto messagesMs = medianMs (300, [&]
    {
        auto& engine = processor.engine;
        engine.computeFrame (engine.analyserA, engine.frameBusyA, frameA);
        engine.computeFrame (engine.analyserB, engine.frameBusyB, frameB);
        auto frames = juce::DynamicObject::Ptr (new juce::DynamicObject());
        frames->setProperty ("A", btp::makeAnalyserFrameVar (frameA, true));
        frames->setProperty ("B", btp::makeAnalyserFrameVar (frameB, engine.getReference() != nullptr));
        const auto framesText = webhost::toStrictJson (juce::var (frames.get()));
        const auto stateText = webhost::toStrictJson (editor.buildStateVar());
        bytes = (std::size_t) (framesText.getNumBytesAsUTF8() + stateText.getNumBytesAsUTF8());
    });

    const auto tickMs = medianMs (300, [&]
    {
        editor.tick();
        editor.getWebView()->clearRecordedEvents();
    });

    const double period = btp::BrevantTandrelEditor::tickMs;
    std::printf ("editor tick with a reference (median of 300):\n");
    std::printf ("  frames + state built and written as JSON text: %.3f ms = %.2f %% of the %.0f ms period (target < 10 %%)\n",
                 messagesMs, 100.0 * messagesMs / period, period);
    std::printf ("  the whole tick through the recording host (parsed back too): %.3f ms = %.2f %% of the period\n",
                 tickMs, 100.0 * tickMs / period);
    std::printf ("  sent to the page: %zu bytes per tick, %.0f kB per second\n", bytes, (double) bytes * (1000.0 / period) / 1000.0);
    return 0;
}
