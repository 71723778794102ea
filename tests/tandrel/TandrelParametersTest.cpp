// The five parameters as the host sees them, and what they hand to the engine.

#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

// NaN and infinity are raw values no host range produces; they feed the fallback cases below.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

juce::RangedAudioParameter& parameter (btp::BrevantTandrelProcessor& processor, const char* id)
{
    auto* p = processor.parameters.getParameter (id);
    EXPECT_NE (p, nullptr) << id;
    return *p;
}

/** Sets a parameter as the host would, in its own units. */
void set (btp::BrevantTandrelProcessor& processor, const char* id, float value)
{
    auto& p = parameter (processor, id);
    // convertTo0to1 maps host units onto 0..1. For example, trim 4.5 dB within -12..12 becomes
    // (4.5 + 12) / 24 = 0.6875.
    p.setValueNotifyingHost (p.convertTo0to1 (value));
}

TEST (TandrelParameters, LayoutInOrderWithNamesDefaultsAndUnits)
{
    btp::BrevantTandrelProcessor processor;
    struct Expected { const char* id; const char* name; const char* label; float defaultValue; juce::StringArray choices; };
    const Expected expected[] {
        { "source", "Source", "", 0.0f, { "A  Your Mix", "B  Reference" } },
        { "levelMatch", "Level Match", "", 0.0f, {} },
        { "trim", "Reference Gain", "dB", 0.0f, {} },
        { "mode", "Mode", "", 0.0f, { "Stereo", "Mono", "Dim" } },
        { "smoothing", "Smoothing", "", 0.5f, {} },
    };

    const auto& all = processor.getParameters();
    // Exactly five parameters, in the order source, levelMatch, trim, mode and smoothing, which is
    // also the order of the table above.
    ASSERT_EQ (all.size(), 5);
    for (int i = 0; i < 5; ++i)
    {
        const auto& e = expected[i];
        SCOPED_TRACE (e.id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (all[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), e.id);
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_EQ (p->getName (100), e.name);
        EXPECT_EQ (p->getLabel(), e.label);
        // The default is compared in the parameter's own units and again through the raw value the
        // engine reads.
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), e.defaultValue);
        EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue (e.id)->load(), e.defaultValue);
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (p))
            EXPECT_EQ (choice->choices, e.choices);
        else
            EXPECT_TRUE (e.choices.isEmpty());
        EXPECT_TRUE (p->isAutomatable());
    }
    // Index 1, levelMatch, must be a bool parameter, not only a ranged one.
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (all[1]), nullptr);

    // Steps of 0.1 dB within -12..12 and of 0.01 within 0..1, linear.
    const auto& trim = parameter (processor, "trim").getNormalisableRange();
    EXPECT_EQ (trim.start, -12.0f);
    EXPECT_EQ (trim.end, 12.0f);
    // With 0.1 dB steps, 3.04 snaps to 3.0.
    EXPECT_FLOAT_EQ (trim.snapToLegalValue (3.04f), 3.0f);
    // A quarter of the 24 dB span up from -12 is -6.
    EXPECT_FLOAT_EQ (trim.convertFrom0to1 (0.25f), -6.0f);
    const auto& smoothing = parameter (processor, "smoothing").getNormalisableRange();
    EXPECT_FLOAT_EQ (smoothing.snapToLegalValue (0.333f), 0.33f);
    EXPECT_FLOAT_EQ (smoothing.convertFrom0to1 (0.5f), 0.5f);
}

TEST (TandrelParameters, EngineControlsFromRawValues)
{
    // The raw fields are source, levelMatch, trim, mode and smoothing; the controls are source,
    // levelMatch, trimDb, mode and smoothing.
    struct Case { const char* what; btp::RawParameters raw; btp::EngineControls expected; };
    // Mode rounds to the nearest integer, with halves going away from zero, and anything outside
    // 0..2 becomes stereo (2.6 rounds to 3). Switches turn on only above 0.5, and non-finite input
    // yields the defaults.
    const Case cases[] {
        { "defaults", {}, { 0, false, 0.0, 0, 0.5 } },
        { "B, level match, trim, mono", { 1.0f, 1.0f, -3.5f, 1.0f, 0.2f }, { 1, true, -3.5, 1, (double) 0.2f } },
        { "mode 0.4 is stereo", { 0, 0, 0, 0.4f, 0.5f }, { 0, false, 0.0, 0, 0.5 } },
        { "mode 1.5 rounds away from zero to dim", { 0, 0, 0, 1.5f, 0.5f }, { 0, false, 0.0, 2, 0.5 } },
        { "mode 2.6 is stereo", { 0, 0, 0, 2.6f, 0.5f }, { 0, false, 0.0, 0, 0.5 } },
        { "mode -1 is stereo", { 0, 0, 0, -1.0f, 0.5f }, { 0, false, 0.0, 0, 0.5 } },
        { "source and switch just above a half", { 0.51f, 0.51f, 0, 0, 0.5f }, { 1, true, 0.0, 0, 0.5 } },
        { "source and switch at a half", { 0.5f, 0.5f, 0, 0, 0.5f }, { 0, false, 0.0, 0, 0.5 } },
        { "NaN everywhere gives the defaults", { nan, nan, nan, nan, nan }, { 0, false, 0.0, 0, 0.5 } },
        { "infinities give the defaults", { infinity, -infinity, infinity, infinity, -infinity }, { 0, false, 0.0, 0, 0.5 } },
        { "a huge mode", { 0, 0, 0, 3.0e9f, 0.5f }, { 0, false, 0.0, 0, 0.5 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto controls = btp::engineControlsFor (c.raw);
        EXPECT_EQ (controls.source, c.expected.source);
        EXPECT_EQ (controls.levelMatch, c.expected.levelMatch);
        // The exact comparisons rely on values like -3.5 being exact. Smoothing is expected as
        // (double) 0.2f because the float is widened, not re-read as 0.2.
        EXPECT_EQ (controls.trimDb, c.expected.trimDb);
        EXPECT_EQ (controls.mode, c.expected.mode);
        EXPECT_EQ (controls.smoothing, c.expected.smoothing);
    }
}

TEST (TandrelParameters, SmoothingSetsBothAnalysersWeights)
{
    btp::BrevantTandrelProcessor processor;
    // The three points lie on the line weight = 0.35 + 0.62 * smoothing.
    for (const auto& [smoothing, weight] : { std::pair { 0.0f, 0.35 }, std::pair { 0.5f, 0.66 }, std::pair { 1.0f, 0.97 } })
    {
        SCOPED_TRACE (smoothing);
        set (processor, "smoothing", smoothing);
        EXPECT_NEAR (processor.engine.analyserA.getSmoothingCoefficient(), weight, 1e-6);
        EXPECT_NEAR (processor.engine.analyserB.getSmoothingCoefficient(), weight, 1e-6);
        EXPECT_EQ (processor.engine.smoothing.load(), (double) smoothing);
    }
}

// A change of any one parameter, during its notification, rewrites all five engine fields and both
// weights, so a value the engine lost (or never had) is put right.
TEST (TandrelParameters, OneChangeRewritesAll)
{
    // These are non-default values to restore against; levelMatch stays false.
    btp::BrevantTandrelProcessor processor;
    set (processor, "source", 1.0f);
    set (processor, "trim", 4.5f);
    set (processor, "mode", 2.0f);
    set (processor, "smoothing", 0.0f);

    for (const char* changed : { "source", "levelMatch", "trim", "mode", "smoothing" })
    {
        SCOPED_TRACE (changed);
        auto& engine = processor.engine;
        // These values are ones no parameter could produce, so each restored value below proves a
        // rewrite.
        engine.source.store (7);
        engine.levelMatch.store (true);
        engine.trimDb.store (-99.0);
        engine.mode.store (7);
        engine.smoothing.store (9.0);
        engine.analyserA.setSmoothingCoefficient (0.1);
        engine.analyserB.setSmoothingCoefficient (0.1);

        // Away from the current value and back, so that the second change notifies too.
        auto& p = parameter (processor, changed);
        const float before = p.getValue();
        p.setValueNotifyingHost (before > 0.5f ? 0.0f : 1.0f);
        p.setValueNotifyingHost (before);

        // All five fields and both weights are back, including the 0.35 weight for smoothing 0.
        EXPECT_EQ (engine.source.load(), 1);
        EXPECT_FALSE (engine.levelMatch.load());
        EXPECT_NEAR (engine.trimDb.load(), 4.5, 1e-6);
        EXPECT_EQ (engine.mode.load(), 2);
        EXPECT_EQ (engine.smoothing.load(), 0.0);
        EXPECT_NEAR (engine.analyserA.getSmoothingCoefficient(), 0.35, 1e-9);
        EXPECT_NEAR (engine.analyserB.getSmoothingCoefficient(), 0.35, 1e-9);
    }
}

} // namespace
