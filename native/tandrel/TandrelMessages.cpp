#include "tandrel/TandrelMessages.h"

#include <algorithm>
#include <cmath>

namespace btp
{

namespace
{
    juce::DynamicObject::Ptr newObject() { return new juce::DynamicObject(); }
}

juce::var finiteOrNull (double x)
{
    return std::isfinite (x) ? juce::var (x) : juce::var();
}

juce::var makeBandsVar (const sor::BandBalance& bands)
{
    if (! bands.valid)
        return {};

    auto o = newObject();
    o->setProperty ("low", bands.low);
    o->setProperty ("mid", bands.mid);
    o->setProperty ("high", bands.high);
    return juce::var (o.get());
}

juce::var makeFloatArrayVar (const float* values, std::size_t count)
{
    juce::Array<juce::var> list;
    list.ensureStorageAllocated ((int) count);

    for (std::size_t i = 0; i < count; ++i)
        list.add ((double) values[i]);

    return list;
}

double groupedSpectrumDb (const bt::AnalyserFrame& frame, int group) noexcept
{
    double sum = 0.0;

    for (int k = 0; k < 4; ++k)
        sum += std::pow (10.0, (double) frame.spectrumDb[(std::size_t) (4 * group + k)] / 10.0);

    return 10.0 * std::log10 (std::max (1e-12, sum * 0.25));
}

juce::var makeAnalyserFrameVar (const bt::AnalyserFrame& frame, bool present)
{
    if (! present)
        return {};

    juce::Array<juce::var> fft;
    fft.ensureStorageAllocated (frameSpectrumValues);

    for (int i = 0; i < frameSpectrumValues; ++i)
        fft.add (groupedSpectrumDb (frame, i));

    auto o = newObject();
    o->setProperty ("fft", std::move (fft));
    o->setProperty ("binHz", 4.0 * frame.binHz);
    o->setProperty ("peakL", (double) frame.peakL);
    o->setProperty ("peakR", (double) frame.peakR);
    o->setProperty ("width", (double) frame.width);
    o->setProperty ("bands", makeBandsVar (frame.bands));
    o->setProperty ("silent", frame.silent);
    return juce::var (o.get());
}

juce::var makeLoadResultVar (const ReferenceInfo& info, bool cancelled)
{
    auto o = newObject();
    o->setProperty ("ok", info.ok);
    o->setProperty ("cancelled", cancelled);
    o->setProperty ("error", info.error);

    if (! info.ok)
        return juce::var (o.get());

    const auto& analysis = info.analysis;
    o->setProperty ("id", info.path.hashCode64());
    o->setProperty ("path", info.path);
    o->setProperty ("name", info.name);
    o->setProperty ("duration", info.duration);
    o->setProperty ("lufs", finiteOrNull (analysis.lufs));
    o->setProperty ("truePeakDb", finiteOrNull (analysis.truePeakDb));
    o->setProperty ("bands", makeBandsVar (analysis.bands));
    o->setProperty ("width", analysis.width);
    o->setProperty ("waveform", makeFloatArrayVar (analysis.waveform.data(), analysis.waveform.size()));
    return juce::var (o.get());
}

} // namespace btp
