#pragma once

#include "ProbeProcessor.h"
#include "WebBrowserComponent.h"

namespace probe
{

/**
    The probe's editor: the shared editor sizing, and a web view serving the probe page, which
    answers native functions ("probe_echo", "probe_report", "probe_getConfig", "probe_openUrl")
    and receives "probe_tick" and "probe_transport" (whether the host's transport plays) about 30
    times a second. Everything the page reports, and each
    served path, goes to the probe report (ProbeReport.h) with this editor's number.

    The environment can set: BREVANT_PROBE_LINK_OUT, an address the page asks to open;
    BREVANT_PROBE_OPENER, the program that opens it.
*/
class ProbeEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit ProbeEditor (ProbeProcessor&);
    ~ProbeEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** This editor's number, counted from 1 per loaded module. */
    const int editorNumber;

private:
    void timerCallback() override;
    std::optional<webhost::WebBrowserComponent::Resource> serve (const juce::String& path);
    void reportEvent (const juce::String& event, const juce::var& detail = {});

    ProbeProcessor& processor;
    int ticks = 0;
    std::unique_ptr<webhost::WebBrowserComponent> webView;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProbeEditor)
};

} // namespace probe
