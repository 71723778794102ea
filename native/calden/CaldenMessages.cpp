/*
 * Turns meter readings and settings into the juce::var objects the page receives. Every number is
 * rounded to a fixed count of decimals before it is stored. A reading that is not finite becomes
 * -120, null or 0, depending on the field. makeFrameVar builds each frame from the rounding
 * helpers, and makeStateVar copies a settings tree property by property. Each new DynamicObject is
 * wrapped in a var as soon as it is made, so the var's reference count owns it.
 */
#include "CaldenMessages.h"

#include <cmath>

namespace bcp
{

namespace
{
    // makeRoundedArray writes this value for any input that is not finite, so spectrum, band and
    // goniometer lists hold only numbers.
    constexpr double floorDb = -120.0;

    double rounded (double x, double scale)
    {
        // std::round rounds half away from zero: x = -3.25 with scale 10 gives round(-32.5) = -33,
        // then -3.3.
        return std::round (x * scale) / scale;
    }

    juce::var roundedOrZero (double x)
    {
        // Only lra uses this: it goes out as 0 rather than null when it is not finite.
        return std::isfinite (x) ? rounded (x, 100.0) : 0.0;
    }

    /** The history's own rule: the product and its rounding in single precision. */
    juce::var makeHistoryArray (const float* values, int count)
    {
        juce::Array<juce::var> list;
        // count must not be negative; makeFrameVar clamps it with jmax before calling.
        list.ensureStorageAllocated (count);

        // The product and std::round run on float; only the division by 10.0 is done in double.
        for (int i = 0; i < count; ++i)
            list.add ((double) std::round (values[i] * 10.0f) / 10.0);

        return list;
    }
}

juce::var makeRoundedArray (const float* values, std::size_t count, double scale)
{
    juce::Array<juce::var> list;
    list.ensureStorageAllocated ((int) count);

    for (std::size_t i = 0; i < count; ++i)
    {
        // The float is widened first, so the rounding works on its exact value in double
        // precision.
        const double v = values[i];
        list.add (std::isfinite (v) ? rounded (v, scale) : floorDb);
    }

    return list;
}

juce::var roundedOrNull (double x)
{
    // A void var reaches the page as null, unlike the 0 that roundedOrZero gives.
    return std::isfinite (x) ? juce::var (rounded (x, 100.0)) : juce::var();
}

juce::var makeFrameVar (const bm::MeasurementFrame& frame, bool playing,
                        const float* history, int historyPoints, double historySpan)
{
    // result takes ownership at once, so the object is freed with the last var that refers to it.
    auto* object = new juce::DynamicObject();
    juce::var result (object);

    object->setProperty ("spec", makeRoundedArray (frame.spectrum.data(), frame.spectrum.size(), 10.0));
    object->setProperty ("avg", makeRoundedArray (frame.spectrumAverage.data(), frame.spectrumAverage.size(), 10.0));
    object->setProperty ("bands", makeRoundedArray (frame.bands.data(), frame.bands.size(), 10.0));
    object->setProperty ("M", roundedOrNull (frame.momentary));
    object->setProperty ("S", roundedOrNull (frame.shortTerm));
    object->setProperty ("I", roundedOrNull (frame.integrated));
    object->setProperty ("lra", roundedOrZero (frame.loudnessRange));
    object->setProperty ("maxM", roundedOrNull (frame.maxMomentary));
    object->setProperty ("maxS", roundedOrNull (frame.maxShortTerm));
    object->setProperty ("tpL", roundedOrNull (frame.truePeakL));
    object->setProperty ("tpR", roundedOrNull (frame.truePeakR));
    object->setProperty ("tpMax", roundedOrNull (frame.maxTruePeak));
    object->setProperty ("peakL", roundedOrNull (frame.samplePeakL));
    object->setProperty ("peakR", roundedOrNull (frame.samplePeakR));
    object->setProperty ("rmsL", roundedOrNull (frame.rmsL));
    object->setProperty ("rmsR", roundedOrNull (frame.rmsR));
    object->setProperty ("corr", roundedOrNull (frame.correlation));
    object->setProperty ("width", roundedOrNull (frame.width));
    object->setProperty ("balance", roundedOrNull (frame.balance));

    // The count is clamped to [0, maxGoniometerPoints] before it is doubled, so the read never
    // passes the goniometer storage. For example, a count of -3 gives 0 values, and each valid
    // point adds two floats.
    const auto goniometerValues = (std::size_t) juce::jlimit (0, bm::MeasurementFrame::maxGoniometerPoints,
                                                              frame.goniometerCount) * 2;
    object->setProperty ("gonio", makeRoundedArray (frame.goniometer.data(), goniometerValues, 1000.0));
    object->setProperty ("silent", frame.silent);
    object->setProperty ("stereo", frame.stereo);
    // measuredSeconds is rounded to one decimal without a finiteness check.
    object->setProperty ("measured", rounded (frame.measuredSeconds, 10.0));
    object->setProperty ("playing", playing);

    // When history is null, hist and histSpan are left out entirely rather than sent as an empty
    // list.
    if (history != nullptr)
    {
        object->setProperty ("hist", makeHistoryArray (history, juce::jmax (0, historyPoints)));
        object->setProperty ("histSpan", historySpan);
    }

    return result;
}

juce::var makeStateVar (const juce::ValueTree& ui, bool playing, const juce::String& version)
{
    auto* settings = new juce::DynamicObject();
    juce::var settingsVar (settings);

    // Properties are copied in the tree's order, values as stored. An invalid tree has no
    // properties and yields an empty "ui" object.
    for (int i = 0; i < ui.getNumProperties(); ++i)
    {
        const auto name = ui.getPropertyName (i);
        settings->setProperty (name, ui.getProperty (name));
    }

    auto* object = new juce::DynamicObject();
    juce::var result (object);
    object->setProperty ("ui", settingsVar);
    object->setProperty ("playing", playing);
    object->setProperty ("version", version);
    return result;
}

} // namespace bcp
