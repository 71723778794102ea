/*
 * Checks that the page messages built from measurement data and settings serialise to exact strict
 * JSON text. Each test builds a `bm::MeasurementFrame` or a "UI" tree, passes it through
 * `bcp::makeFrameVar` or `bcp::makeStateVar`, converts it with `json`, and compares the whole
 * string. Because the comparison is on the full text, key order, number formatting and the padding
 * of lists are all part of what is checked. The `list` helper builds the long padded arrays (320
 * spectrum bins, 31 bands) so that only their leading entries need writing.
 */
#include "CaldenMessages.h"
#include "StrictJson.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
// Non-finite inputs, used to check that such values become null, -120 or 0 according to the field.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr float infF = std::numeric_limits<float>::infinity();
constexpr float nanF = std::numeric_limits<float>::quiet_NaN();

/** A JSON list: the given items, then `fill` until there are `count` in all. */
std::string list (std::initializer_list<const char*> head, int count, const char* fill = "-120")
{
    // Items are comma-joined with no spaces, matching the compact output of `toStrictJson`. For
    // example, list ({ "1", "2" }, 4) gives "[1,2,-120,-120]".
    std::string text = "[";
    int n = 0;
    for (const auto* item : head)
        text += (n++ > 0 ? "," : "") + std::string (item);
    // `n` carries on from the number of head items, so the fill only tops the list up to `count`.
    // If there are already `count` or more head items, none is added.
    for (; n < count; ++n)
        text += (n > 0 ? "," : "") + std::string (fill);
    return text + "]";
}

std::string json (const juce::var& v)
{
    // Returns a std::string so gtest can compare it with the raw-string literals and print both
    // sides when they differ.
    return webhost::toStrictJson (v).toStdString();
}

// What a page gets right after a reset: nothing measured, no history read out on this tick.
TEST (CaldenFrameMessage, AfterAResetFiguresAreNullAndTheRangeZero)
{
    // A default-constructed frame is the post-reset state. The spectrum, average and bands are all
    // -120, the loudness figures are null, and the range, width and balance are 0. Correlation is
    // 1 and the goniometer is empty. No history pointer is passed, so neither "hist" nor
    // "histSpan" is sent.
    const bm::MeasurementFrame frame;
    EXPECT_EQ (json (bcp::makeFrameVar (frame, false, nullptr, 0, 0.0)),
               R"({"spec":)" + list ({}, 320) + R"(,"avg":)" + list ({}, 320) + R"(,"bands":)" + list ({}, 31)
               + R"(,"M":null,"S":null,"I":null,"lra":0,"maxM":null,"maxS":null,"tpL":null,"tpR":null,"tpMax":null,)"
                 R"("peakL":null,"peakR":null,"rmsL":null,"rmsR":null,"corr":1,"width":0,"balance":0,"gonio":[],)"
                 R"("silent":true,"stereo":true,"measured":0,"playing":false})");
}

// Rounding is half away from zero after widening to double (-23.445 is -23.45, -1.25 is -1.3);
// what is not finite becomes null, -120 in lists and 0 for the range; the history rounds in
// single precision (-33.35f is -33.4, where double arithmetic would give -33.3); the span as given.
TEST (CaldenFrameMessage, RoundsEachFigureByItsRule)
{
    bm::MeasurementFrame frame;
    frame.spectrum[0] = infF;
    frame.spectrum[1] = 1.25f;
    frame.spectrum[2] = -1.25f;
    frame.spectrum[3] = -23.45f;
    frame.spectrum[4] = nanF;
    frame.spectrumAverage[0] = -infF;
    frame.spectrumAverage[1] = -0.05f;
    frame.bands[0] = 3.04f;
    // Exactly half-way in the third decimal, so it shows the half-away-from-zero rule at two
    // places (-23.45). -23.456 on the next line rounds normally to -23.46.
    frame.momentary = -23.445;
    frame.shortTerm = -23.456;
    frame.integrated = -inf;
    frame.loudnessRange = std::numeric_limits<double>::quiet_NaN();
    frame.maxMomentary = -14.0;
    frame.maxShortTerm = inf;
    frame.truePeakL = -1.004;
    frame.truePeakR = 0.125;
    frame.maxTruePeak = 0.5;
    frame.samplePeakL = -6.02;
    frame.samplePeakR = std::numeric_limits<double>::quiet_NaN();
    frame.rmsL = -20.125;
    frame.rmsR = -120.5;
    frame.correlation = 0.987;
    frame.width = 0.333;
    frame.balance = -0.5;
    frame.goniometer = {};
    frame.goniometer[0] = 0.0005f;
    frame.goniometer[1] = -0.0015f;
    frame.goniometer[2] = 0.25f;
    frame.goniometer[3] = infF;
    frame.goniometer[4] = 0.75f;   // beyond the count: not sent
    // The count is in points of two values. With 2, the four floats at indices 0 to 3 are sent as
    // [0.001,-0.002,0.25,-120], and the infinity at index 3 becomes -120.
    frame.goniometerCount = 2;
    frame.silent = false;
    frame.stereo = false;
    frame.measuredSeconds = 12.34;

    // Four values but a count of 3, so only -33.35f, -120 and -14 are read and 5.0f never appears.
    // The span 123.4 is passed straight through as "histSpan".
    const float history[] { -33.35f, -120.0f, -14.0f, 5.0f };
    EXPECT_EQ (json (bcp::makeFrameVar (frame, true, history, 3, 123.4)),
               R"({"spec":)" + list ({ "-120", "1.3", "-1.3", "-23.5", "-120" }, 320)
               + R"(,"avg":)" + list ({ "-120", "-0.1" }, 320)
               + R"(,"bands":)" + list ({ "3" }, 31)
               + R"(,"M":-23.45,"S":-23.46,"I":null,"lra":0,"maxM":-14,"maxS":null,"tpL":-1,"tpR":0.13,"tpMax":0.5,)"
                 R"("peakL":-6.02,"peakR":null,"rmsL":-20.13,"rmsR":-120.5,"corr":0.99,"width":0.33,"balance":-0.5,)"
                 R"("gonio":[0.001,-0.002,0.25,-120],"silent":false,"stereo":false,"measured":12.3,"playing":true,)"
                 R"("hist":[-33.4,-120,-14],"histSpan":123.4})");
}

TEST (CaldenFrameMessage, AnEmptyHistoryReadOutStillSendsBothKeys)
{
    const bm::MeasurementFrame frame;
    // A non-null history with a count of 0 still adds "hist":[] and "histSpan":0. The reset test
    // passes nullptr and gets neither key, so the keys follow the pointer, not the count.
    const float history[] { 1.0f };
    const auto text = json (bcp::makeFrameVar (frame, false, history, 0, 0.0));
    EXPECT_TRUE (text.ends_with (R"("playing":false,"hist":[],"histSpan":0})")) << text;
}

TEST (CaldenStateMessage, SettingsInTheTreesOrderThenPlayingAndVersion)
{
    // Properties are inserted out of the default order and include "extra". The expected JSON
    // keeps this insertion order and passes unknown keys through unchanged.
    juce::ValueTree ui ("UI");
    ui.setProperty ("view", "spectrum", nullptr);
    ui.setProperty ("target", "broadcast", nullptr);
    ui.setProperty ("slope", 4.5, nullptr);
    ui.setProperty ("hold", false, nullptr);
    ui.setProperty ("extra", 7, nullptr);

    EXPECT_EQ (json (bcp::makeStateVar (ui, true, "1.0.0")),
               R"({"ui":{"view":"spectrum","target":"broadcast","slope":4.5,"hold":false,"extra":7},"playing":true,"version":"1.0.0"})");
    // An invalid tree gives an empty "ui" object, and the other two keys are still sent.
    EXPECT_EQ (json (bcp::makeStateVar (juce::ValueTree(), false, "1.0.0")),
               R"({"ui":{},"playing":false,"version":"1.0.0"})");
}

} // namespace
