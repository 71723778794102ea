#include "SorlinComponent.h"

#include "AudioFileRules.h"
#include "WebHostHelpers.h"

namespace sorapp
{
namespace
{
    constexpr int designWidth = 1448, designHeight = 968;
    constexpr int timerIntervalMs = 33;

    const juce::String notAudioSentence ("That is not an audio file. Try WAV, AIFF, MP3, FLAC or M4A.");
    const juce::String someSkippedSentence ("Skipped files that are not audio.");
}

SorlinComponent::SorlinComponent (Backend backend, std::unique_ptr<juce::AudioIODeviceType> audioOutputType)
{
    auto options = webhost::WebBrowserComponent::Options()
                       .withBackend (backend)
                       .withNativeIntegrationEnabled()
                       .withKeepPageLoadedWhenBrowserIsHidden()
                       .withAsyncResourceProvider ([this] (const juce::String& path,
                                                           webhost::WebBrowserComponent::ResourceResponder respond)
                                                   {
                                                       getResource (path, std::move (respond));
                                                   });

    options = webhost::makeWebViewOptions (withNativeFunctions (options), "Sorlin", webhost::pageBackgroundColour());

    // makeWebViewOptions picks the platform's browser; a test's recording backend must survive it.
    if (backend == Backend::recording)
        options = options.withBackend (backend);

    webView = std::make_unique<SorlinWebView> (options, *this);
    addAndMakeVisible (*webView);
    webView->goToURL (webhost::WebBrowserComponent::getResourceProviderRoot());

    // With a device type of its own the manager never creates the platform's types.
    if (audioOutputType != nullptr)
        deviceManager.addAudioDeviceType (std::move (audioOutputType));

    audioAvailable = openAudioOutput();
    player.setSource (&transport);
    deviceManager.addAudioCallback (&player);
    updateGain();

    setSize (designWidth, designHeight);
    startTimer (timerIntervalMs);
}

SorlinComponent::~SorlinComponent()
{
    stopTimer();

    // Jobs poll the exit flag per decode block and within each analysis stage, so the pools' waits,
    // which have no limit (a thread is never killed), end within moments.
    exitFlag->raise();
    pool.stop();
    headReader.stop();

    deviceManager.removeAudioCallback (&player);
    player.setSource (nullptr);
    transport.setSource (nullptr);
    memorySource.reset();
}

void SorlinComponent::paint (juce::Graphics& g)
{
    webhost::paintHostBackground (g);
}

void SorlinComponent::resized()
{
    if (webView != nullptr)
        webView->setBounds (getLocalBounds());
}

void SorlinComponent::addFiles (const juce::Array<juce::File>& files)
{
    juce::String firstAdded;
    int skipped = 0;

    for (const auto& file : files)
    {
        // Regular files only: a FIFO or device named "x.wav" would block the worker reading it.
        // A path JUCE cannot hold safely is never made into a track that JUCE code would read.
        if (! juceCanHoldPath (file.getFullPathName().toRawUTF8()) || ! isRegularFile (file) || ! isAudioFile (file))
        {
            ++skipped;
            continue;
        }

        auto track = std::make_unique<Track>();
        track->id = "t" + juce::String (nextTrackNumber++);
        track->path = file;
        track->name = displayNameFor (file);
        track->title = titleFor (file);
        track->format = formatLabelFor (file);

        if (firstAdded.isEmpty())
            firstAdded = track->id;

        const auto id = track->id;
        tracks.push_back (std::move (track));
        startMetadataJob (id);
    }

    if (skipped > 0)
        tellUser (skipped == files.size() ? notAudioSentence : someSkippedSentence);

    if (firstAdded.isNotEmpty())
        selectTrack (firstAdded);

    emitLibrary();
}

void SorlinComponent::selectTrack (const juce::String& id)
{
    if (findTrack (id) == nullptr || id == currentId)
        return;

    const bool wasPlayingBefore = transport.isPlaying();
    setPlaying (false);

    currentId = id;
    playWhenLoaded = wasPlayingBefore;

    if (loadedId != id)
        unloadPlayback();

    preloadPlayback (id);
    emitLibrary();
    sendTransport();
}

void SorlinComponent::removeTrack (const juce::String& id)
{
    const auto found = std::find_if (tracks.begin(), tracks.end(), [&] (const auto& t) { return t->id == id; });

    if (found == tracks.end())
        return;

    const auto index = (size_t) std::distance (tracks.begin(), found);
    tracks.erase (found);

    if (id == currentId)
    {
        setPlaying (false);
        unloadPlayback();

        currentId = tracks.empty() ? juce::String() : tracks[std::min (index, tracks.size() - 1)]->id;

        if (currentId.isNotEmpty())
            preloadPlayback (currentId);

        sendTransport();
    }

    emitLibrary();
}

Track* SorlinComponent::findTrack (const juce::String& id) const
{
    for (const auto& track : tracks)
        if (track->id == id)
            return track.get();

    return nullptr;
}

std::unique_ptr<AudioFileDialog> SorlinComponent::makeFileChooser (const juce::File& startFolder)
{
    return std::make_unique<AudioFileDialog> ("Choose audio files to inspect", startFolder,
                                              "*.wav;*.wave;*.aif;*.aiff;*.aifc;*.mp3;*.flac;*.m4a;*.mp4;*.aac;*.ogg;*.caf");
}

bool SorlinComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    for (const auto& path : files)
        if (path.startsWithChar ('/') && isAudioFile (juce::File (path)))
            return true;

    return false;
}

void SorlinComponent::fileDragEnter (const juce::StringArray&, int, int)
{
    emitEvent ("sor_drag", true);
}

void SorlinComponent::fileDragExit (const juce::StringArray&)
{
    emitEvent ("sor_drag", false);
}

void SorlinComponent::filesDropped (const juce::StringArray& files, int, int)
{
    emitEvent ("sor_drag", false);

    // A dropped name that is not an absolute path names nothing we could open; it still counts
    // as a skipped file, so the page hears about it.
    juce::Array<juce::File> dropped;

    for (const auto& path : files)
        dropped.add (path.startsWithChar ('/') ? juce::File (path) : juce::File());

    addFiles (dropped);
}

} // namespace sorapp
