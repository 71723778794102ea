// The native functions the page calls. Each reads only its first argument, falls back to a
// default when it is missing, and answers exactly once (sor_open later, from its dialog).

#include "SorlinComponent.h"

#include "DesktopOpener.h"
#include "LinkOut.h"
#include "WebHostHelpers.h"

#include <cmath>

namespace sorapp
{
namespace
{
    juce::String firstText (const juce::Array<juce::var>& args, const juce::String& fallback)
    {
        return args.isEmpty() ? fallback : args.getReference (0).toString();
    }

    /** The first argument as a number; no value when it is missing or not finite ("nan" and "inf"
        convert to numbers), so that such a value changes nothing. */
    std::optional<double> firstFiniteNumber (const juce::Array<juce::var>& args)
    {
        if (args.isEmpty())
            return std::nullopt;

        const double value = args.getReference (0);
        return std::isfinite (value) ? std::optional<double> (value) : std::nullopt;
    }

    // Bounds for onGain in decibels: a request of 20 is stored as 12 and one of -50 as -30.
    constexpr double minGainDb = -30.0, maxGainDb = 12.0;
}

const juce::StringArray& SorlinComponent::nativeFunctionNames()
{
    // Index i of this list is bound to index i of the member list in withNativeFunctions, so the
    // two lists must keep the same order and length.
    static const juce::StringArray names { "sor_getState", "sor_open", "sor_analyze", "sor_select",
                                           "sor_remove", "sor_play", "sor_seek", "sor_volume",
                                           "sor_gain", "sor_reveal", "sor_openUrl" };
    return names;
}

webhost::WebBrowserComponent::Options SorlinComponent::withNativeFunctions (webhost::WebBrowserComponent::Options options)
{
    using Member = void (SorlinComponent::*) (const Args&, Completion);
    // Same order as nativeFunctionNames; swapping two entries in only one list would bind a name
    // to the wrong handler.
    const Member members[] { &SorlinComponent::onGetState, &SorlinComponent::onOpen, &SorlinComponent::onAnalyze,
                             &SorlinComponent::onSelect, &SorlinComponent::onRemove, &SorlinComponent::onPlay,
                             &SorlinComponent::onSeek, &SorlinComponent::onVolume, &SorlinComponent::onGain,
                             &SorlinComponent::onReveal, &SorlinComponent::onOpenUrl };
    // The loop below runs over the names, so this count must match the number of names.
    static_assert (std::size (members) == 11);

    for (int i = 0; i < nativeFunctionNames().size(); ++i)
        options = options.withNativeFunction (nativeFunctionNames()[i], webhost::bindNativeFunction (this, members[i]));

    return options;
}

void SorlinComponent::onGetState (const Args&, Completion completion)
{
    // The answer goes out first, then the transport state as its own event, then any sentences
    // queued while the page was loading.
    completion (buildLibraryState());
    sendTransport();
    pageAskedForState();
}

void SorlinComponent::onOpen (const Args&, Completion completion)
{
    auto musicFolder = juce::File::getSpecialLocation (juce::File::userMusicDirectory);

    // A missing music folder becomes an empty File, so the dialog opens at its own default place.
    if (! musicFolder.isDirectory())
        musicFolder = juce::File();

    // The callback may run after the component is gone, so it holds a SafePointer; it answers with
    // the number of files chosen, which is 0 when cancelled.
    auto onChosen = [safe = juce::Component::SafePointer<SorlinComponent> (this),
                     completion = std::move (completion)] (const juce::Array<juce::File>& chosen)
    {
        // With the component gone, the call is left unanswered.
        if (safe == nullptr)
            return;

        if (! chosen.isEmpty())
            safe->addFiles (chosen);

        completion (chosen.size());
    };

    // A launcher set by tests stands in for the desktop dialog and gets the same callback.
    if (fileDialogLauncher)
    {
        fileDialogLauncher (musicFolder, std::move (onChosen));
        return;
    }

    // Replacing the dialog closes an earlier one, whose call is then left unanswered.
    fileChooser = makeFileChooser (musicFolder);
    fileChooser->launchAsync (std::move (onChosen));
}

void SorlinComponent::onAnalyze (const Args& args, Completion completion)
{
    // With no argument the current track is analysed; startAnalysis ignores an unknown id or a
    // busy track, and the answer is true either way.
    startAnalysis (firstText (args, currentId));
    completion (true);
}

void SorlinComponent::onSelect (const Args& args, Completion completion)
{
    if (! args.isEmpty())
        selectTrack (args.getReference (0).toString());

    completion (true);
}

void SorlinComponent::onRemove (const Args& args, Completion completion)
{
    if (! args.isEmpty())
        removeTrack (args.getReference (0).toString());

    completion (true);
}

void SorlinComponent::onPlay (const Args& args, Completion completion)
{
    // A missing argument means pause; any other value goes through var's bool conversion.
    setPlaying (args.isEmpty() ? false : (bool) args.getReference (0));
    completion (true);
}

void SorlinComponent::onSeek (const Args& args, Completion completion)
{
    // Seeking needs loaded audio; a request of 500 s on a 180 s track lands at 180, and a negative
    // one at 0.
    if (memorySource != nullptr)
        if (const auto seconds = firstFiniteNumber (args))
            transport.setPosition (juce::jlimit (0.0, transport.getLengthInSeconds(), *seconds));

    // Sent even when nothing moved, so the page always learns the actual position.
    sendTransport();
    completion (true);
}

void SorlinComponent::onVolume (const Args& args, Completion completion)
{
    // Clamped in double first: a huge finite number would overflow the float.
    if (const auto value = firstFiniteNumber (args))
        volume = (float) juce::jlimit (0.0, 1.0, *value);

    // Runs even for a rejected value, recomputing the gain from the stored volume and gainDb.
    updateGain();
    completion (true);
}

void SorlinComponent::onGain (const Args& args, Completion completion)
{
    if (! args.isEmpty())
    {
        const double value = args.getReference (0);
        // Unlike onVolume, a non-finite value resets the gain to 0 dB instead of being ignored; 20
        // becomes 12.
        gainDb = std::isfinite (value) ? juce::jlimit (minGainDb, maxGainDb, value) : 0.0;
    }

    updateGain();
    completion (true);
}

// With no argument the current track is used; an unknown id opens nothing and still answers true.
void SorlinComponent::onReveal (const Args& args, Completion completion)
{
    // The file manager opens the folder that holds the file.
    if (const auto* track = findTrack (firstText (args, currentId)))
        webhost::openWithDesktop (track->path.getParentDirectory().getFullPathName());

    completion (true);
}

void SorlinComponent::onOpenUrl (const Args& args, Completion completion)
{
    const auto address = firstText (args, {});

    // Only addresses accepted by isMakerSiteAddress are opened; every other address, including an
    // empty one, is answered false.
    if (! webhost::isMakerSiteAddress (address))
    {
        completion (false);
        return;
    }

    webhost::openWithDesktop (address);
    completion (true);
}

} // namespace sorapp
