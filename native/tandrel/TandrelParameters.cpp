#include "tandrel/TandrelParameters.h"

#include "tandrel/MonitorEngine.h"

#include <cmath>

namespace btp
{

namespace
{
    /** The value, or the default when it is not finite. */
    float finiteOr (float value, float fallback) noexcept { return std::isfinite (value) ? value : fallback; }
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // The two blanks after the letter are part of the choice names.
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { parameterIds::source, 1 }, "Source",
                                                              juce::StringArray { "A  Your Mix", "B  Reference" }, 0));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { parameterIds::levelMatch, 1 },
                                                            "Level Match", false));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { parameterIds::trim, 1 }, "Reference Gain",
                                                             juce::NormalisableRange<float> (-12.0f, 12.0f, 0.1f), 0.0f,
                                                             juce::AudioParameterFloatAttributes().withLabel ("dB")));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { parameterIds::mode, 1 }, "Mode",
                                                              juce::StringArray { "Stereo", "Mono", "Dim" }, 0));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { parameterIds::smoothing, 1 }, "Smoothing",
                                                             juce::NormalisableRange<float> (0.0f, 1.0f, 0.01f), 0.5f));
    return layout;
}

EngineControls engineControlsFor (const RawParameters& raw) noexcept
{
    const RawParameters defaults;
    EngineControls controls;
    controls.source = finiteOr (raw.source, defaults.source) > 0.5f ? 1 : 0;
    controls.levelMatch = finiteOr (raw.levelMatch, defaults.levelMatch) > 0.5f;
    controls.trimDb = (double) finiteOr (raw.trim, defaults.trim);

    // Half away from zero; only exact 1 and 2 choose mono and dim. Checked before lroundf, whose result
    // is unspecified for values that do not fit.
    const float mode = finiteOr (raw.mode, defaults.mode);
    const long rounded = std::abs (mode) < 8.0f ? std::lroundf (mode) : 0;
    controls.mode = rounded == 1 || rounded == 2 ? (int) rounded : 0;

    controls.smoothing = (double) finiteOr (raw.smoothing, defaults.smoothing);
    return controls;
}

void applyEngineControls (const EngineControls& controls, bt::MonitorEngine& engine) noexcept
{
    engine.source.exchange (controls.source);
    engine.levelMatch.exchange (controls.levelMatch);
    engine.trimDb.exchange (controls.trimDb);
    engine.mode.exchange (controls.mode);
    engine.setSmoothing (controls.smoothing);
}

} // namespace btp
