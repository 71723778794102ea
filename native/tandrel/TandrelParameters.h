#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace bt
{
class MonitorEngine;
}

namespace btp
{

/** The identifiers of the five parameters, in the order the host sees them. */
namespace parameterIds
{
inline constexpr const char* source = "source";
inline constexpr const char* levelMatch = "levelMatch";
inline constexpr const char* trim = "trim";
inline constexpr const char* mode = "mode";
inline constexpr const char* smoothing = "smoothing";
} // namespace parameterIds

/** The five parameters, in order: Source, Level Match, Reference Gain ("dB"), Mode, Smoothing. Every
    identifier has version hint 1; JUCE's VST3 wrapper adds its Bypass after them. Allocates. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

/** The parameters' raw (denormalised) values, as the value-tree state holds them. */
struct RawParameters
{
    float source = 0.0f;      ///< choice index: 0 = "A  Your Mix", 1 = "B  Reference"
    float levelMatch = 0.0f;  ///< 0 or 1
    float trim = 0.0f;        ///< dB, -12..12
    float mode = 0.0f;        ///< choice index: 0 = "Stereo", 1 = "Mono", 2 = "Dim"
    float smoothing = 0.5f;   ///< 0..1
};

/** What the monitor engine takes from the parameters. */
struct EngineControls
{
    int source = 0;           ///< 1 when raw source > 0.5
    bool levelMatch = false;  ///< raw levelMatch > 0.5
    double trimDb = 0.0;      ///< raw trim
    int mode = 0;             ///< lround of raw mode: 1 and 2 as they are, anything else 0
    double smoothing = 0.5;   ///< raw smoothing
};

/**
    The engine's controls for raw parameter values. A value that is not finite (JUCE's range snapping
    lets NaN through, so a state or a host can leave one) gives that parameter's default instead, so the
    engine never multiplies by NaN. Any thread; wait-free.
*/
EngineControls engineControlsFor (const RawParameters& raw) noexcept;

/** Stores the controls into the engine: source, level match, trim, mode, then the smoothing with both
    analysers' weight. Any thread; wait-free (atomic stores). */
void applyEngineControls (const EngineControls& controls, bt::MonitorEngine& engine) noexcept;

} // namespace btp
