#include "ProbeProcessor.h"
#include "plugin/BusLayoutRule.h"
#include "plugin/EditorSizing.h"

#include <gtest/gtest.h>

namespace
{

using Set = juce::AudioChannelSet;

// One input bus and one output bus. An empty BusesLayout, as in the last case, has no buses at
// all.
juce::AudioProcessor::BusesLayout layout (const Set& in, const Set& out)
{
    juce::AudioProcessor::BusesLayout l;
    l.inputBuses.add (in);
    l.outputBuses.add (out);
    return l;
}

TEST (BusLayoutRule, TakesMonoOrStereoWithTheInputEqualToTheOutput)
{
    struct Case { const char* what; juce::AudioProcessor::BusesLayout layouts; bool supported; };
    const Case cases[] {
        { "mono in, mono out",           layout (Set::mono(), Set::mono()),                             true },
        { "stereo in, stereo out",       layout (Set::stereo(), Set::stereo()),                         true },
        { "mono in, stereo out",         layout (Set::mono(), Set::stereo()),                           false },
        { "stereo in, mono out",         layout (Set::stereo(), Set::mono()),                           false },
        { "5.1 in, 5.1 out",             layout (Set::create5point1(), Set::create5point1()),           false },
        { "LCR in, LCR out",             layout (Set::createLCR(), Set::createLCR()),                   false },
        { "two discrete channels",       layout (Set::discreteChannels (2), Set::discreteChannels (2)), false },
        { "input disabled, stereo out",  layout (Set::disabled(), Set::stereo()),                       false },
        { "both disabled",               layout (Set::disabled(), Set::disabled()),                     false },
        { "no buses at all",             {},                                                            false },
    };

    for (const auto& c : cases)
    {
        // Names the case in any failure message, since every case shares one EXPECT.
        SCOPED_TRACE (c.what);
        EXPECT_EQ (bplug::isSupportedBusLayout (c.layouts), c.supported);
    }
}

/** An editor with a child standing in for the web view, laid out by the shared rule. */
class SizedEditor : public juce::AudioProcessorEditor
{
public:
    explicit SizedEditor (juce::AudioProcessor& p) : AudioProcessorEditor (p)
    {
        // The child is added before the sizing rule runs, so it exists when any resize during
        // sizing lays it out.
        addAndMakeVisible (view);
        bplug::applyEditorSizing (*this);
    }

    // Every resize goes through the shared rule, so the view follows the editor's size, as the
    // 2000 x 1337 check shows.
    void resized() override { bplug::fillEditor (*this, &view); }

    juce::Component view;
};

TEST (EditorSizing, StartsAtTheDefaultSizeWithTheViewFillingIt)
{
    probe::ProbeProcessor processor;
    SizedEditor editor (processor);

    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 1448, 968));
    EXPECT_EQ (editor.view.getBounds(), editor.getLocalBounds());
    EXPECT_TRUE (editor.isResizable());
    EXPECT_NE (editor.resizableCorner, nullptr) << "the corner resizer is missing";

    editor.setSize (2000, 1337);
    EXPECT_EQ (editor.view.getBounds(), juce::Rectangle<int> (0, 0, 2000, 1337));
}

TEST (EditorSizing, HostRequestsStayWithinTheLimitsAtTheAspectRatio)
{
    probe::ProbeProcessor processor;
    SizedEditor editor (processor);
    auto* constrainer = editor.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    // 1448 / 968 is about 1.496, the ratio of the default size.
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1448.0 / 968.0);

    struct Case { int width, height; };
    // The requests are too large, too wide, too small, and one with width at the minimum and
    // height at the maximum, which cannot keep the ratio both ways.
    for (const auto& request : { Case { 3000, 2000 }, Case { 5000, 600 }, Case { 100, 100 }, Case { 1160, 1936 } })
    {
        SCOPED_TRACE (juce::String (request.width) + " x " + juce::String (request.height));
        juce::Rectangle<int> bounds (0, 0, request.width, request.height);
        // Constrains as a drag of the bottom-right corner would: top and left stay fixed while
        // bottom and right stretch.
        constrainer->checkBounds (bounds, editor.getBounds(), {}, false, false, true, true);

        // The limits run from 1160 x 776 to 2896 x 1936. The maximum is twice the default 1448 x
        // 968, and 1160 / 776 is about 1.495, close to the same ratio.
        EXPECT_GE (bounds.getWidth(), 1160);
        EXPECT_GE (bounds.getHeight(), 776);
        EXPECT_LE (bounds.getWidth(), 2896);
        EXPECT_LE (bounds.getHeight(), 1936);
        // The 0.002 tolerance allows for rounding to whole pixels.
        EXPECT_NEAR ((double) bounds.getWidth() / bounds.getHeight(), 1448.0 / 968.0, 0.002);
    }
}

} // namespace
