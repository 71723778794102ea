#pragma once

#include "tandrel/AnalyserFrame.h"
#include "tandrel/ReferenceInfo.h"

#include <juce_core/juce_core.h>

#include <cstddef>

namespace btp
{

/**
    The values the editor sends its page, as JUCE vars the page receives as JSON: numbers unrounded
    (single precision widened to double), object keys in the order they are set. Every builder runs on
    the message thread and allocates its result.
*/

/** Null (a var without a value) when x is not finite, else x unchanged. */
juce::var finiteOrNull (double x);

/** {low, mid, high} in dB as stored, or null when the balance is flagged invalid. */
juce::var makeBandsVar (const sor::BandBalance& bands);

/** A list of `count` numbers, each value widened to double, no rounding and no null rule. */
juce::var makeFloatArrayVar (const float* values, std::size_t count);

/** Number of values in a frame's "fft" list: one per group of four analyser bins. */
inline constexpr int frameSpectrumValues = bt::analyserBins / 4;

/** The "fft" value of group i: 10 log10 of the mean power of bins 4i..4i+3 (their dB turned back into
    power), the mean floored at 1e-12 (-120 dB). */
double groupedSpectrumDb (const bt::AnalyserFrame& frame, int group) noexcept;

/** The frame object {fft, binHz, peakL, peakR, width, bands, silent} of one analyser frame, or null
    when `present` is false. binHz is that of one fft value (4 bins). */
juce::var makeAnalyserFrameVar (const bt::AnalyserFrame& frame, bool present);

/**
    The answer of a reference load: {ok, cancelled, error}, and when ok also id (the path's 64-bit
    hash, hash * 101 + code point, written as an exact integer), path, name, duration, lufs,
    truePeakDb, bands, width and waveform (1024 min, max pairs).
*/
juce::var makeLoadResultVar (const ReferenceInfo& info, bool cancelled);

} // namespace btp
