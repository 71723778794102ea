// What the page is told about the library, and the one door every event goes through.

#include "SorlinComponent.h"

namespace sorapp
{

void SorlinComponent::emitEvent (const juce::Identifier& name, const juce::var& payload)
{
    // The view serialises every payload with the strict JSON writer; while it does not exist
    // (construction, destruction) events are dropped and the page catches up with sor_getState.
    if (webView != nullptr)
        webView->emitEventIfBrowserIsVisible (name, payload);
}

void SorlinComponent::tellUser (const juce::String& sentence)
{
    emitEvent ("sor_error", sentence);

    // A page still loading misses events; what it must not miss it gets again once it asks.
    if (! pageHasAskedForState)
        sentencesBeforePage.add (sentence);
}

void SorlinComponent::pageAskedForState()
{
    if (std::exchange (pageHasAskedForState, true))
        return;

    for (const auto& sentence : std::exchange (sentencesBeforePage, {}))
        emitEvent ("sor_error", sentence);
}

void SorlinComponent::emitLibrary()
{
    emitEvent ("sor_library", buildLibraryState());
}

juce::var SorlinComponent::buildLibraryState() const
{
    juce::Array<juce::var> list;

    for (const auto& track : tracks)
        list.add (trackToVar (*track));

    auto* state = new juce::DynamicObject();
    state->setProperty ("tracks", list);
    state->setProperty ("currentId", currentId);
    state->setProperty ("canReveal", true);
    state->setProperty ("audio", audioAvailable);
    return juce::var (state);
}

juce::var SorlinComponent::trackToVar (const Track& track)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("id", track.id);
    object->setProperty ("name", track.name);
    object->setProperty ("title", track.title);
    object->setProperty ("format", track.format);
    object->setProperty ("sampleRate", track.sampleRate > 0.0 ? juce::var (track.sampleRate) : juce::var());
    object->setProperty ("channels", track.channels >= 1 ? juce::var (track.channels) : juce::var());
    object->setProperty ("duration", track.duration > 0.0 ? juce::var (track.duration) : juce::var());
    object->setProperty ("status", track.status);
    object->setProperty ("progress", track.progress);
    object->setProperty ("stage", track.stage);
    object->setProperty ("error", track.error.isNotEmpty() ? juce::var (track.error) : juce::var());
    object->setProperty ("hasReport", ! track.report.isVoid());
    object->setProperty ("generation", track.generation);
    return juce::var (object);
}

} // namespace sorapp
