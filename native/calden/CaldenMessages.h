#pragma once

#include "measure/MeasurementFrame.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

namespace bcp
{

/** The version text the page is told in the state object. */
inline constexpr const char* caldenVersionText = "1.0.0";

/**
    The frame object of the "bc_frame" event, keys in this order: spec, avg (320 values each) and
    bands (31) in dB to 1 decimal with -120 for what is not finite; M, S, I to 2 decimals or null;
    lra to 2 decimals, 0 when not finite; maxM, maxS, tpL, tpR, tpMax, peakL, peakR, rmsL, rmsR,
    corr, width, balance to 2 decimals or null; gonio, the valid 2 x goniometerCount values to 3
    decimals with -120 for what is not finite; silent, stereo; measured (s) to 1 decimal; playing;
    then, only when history is not null, hist (historyPoints values, each rounded to 1 decimal in
    single precision) and histSpan (s, as given). Rounding is half away from zero.
    Message thread; allocates the object.
*/
juce::var makeFrameVar (const bm::MeasurementFrame& frame, bool playing,
                        const float* history, int historyPoints, double historySpan);

/** The state object of "bc_state" and of bc_getState's answer: "ui" (each property of the tree,
    in its order, value as stored; an empty object for an invalid tree), "playing", "version".
    Message thread; allocates. */
juce::var makeStateVar (const juce::ValueTree& ui, bool playing, const juce::String& version);

/** A list of count numbers, each round(v * scale) / scale (half away from zero), or -120 for a
    value that is not finite. Allocates. */
juce::var makeRoundedArray (const float* values, std::size_t count, double scale);

/** x to 2 decimals (half away from zero), or a void var (null on the page) when not finite. */
juce::var roundedOrNull (double x);

} // namespace bcp
