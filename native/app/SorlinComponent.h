#pragma once

#include "AudioFileDialog.h"
#include "ExitFlag.h"
#include "PlaybackSource.h"
#include "SorlinWebView.h"
#include "Track.h"
#include "decode/DecodedAudio.h"
#include "workers/WorkerPool.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sorapp
{

/** The desktop's file dialog (shared by the page hosts). */
using webhost::AudioFileDialog;

/**
    The application's main component: the page, the audio output, the worker pool and the track
    library with its current track.

    Files arrive from the command line, a second launch, the file dialog the page opens and drops
    on the window; the page learns about every change through events (sor_library, sor_progress,
    sor_report, sor_drag, sor_error, sor_transport) and asks through eleven native functions.
    Jobs on the pool work on copies and report back on the message thread behind a SafePointer.

    The implementation is split by concern: SorlinComponent.cpp (life cycle, library, drag and
    drop), SorlinComponentEvents.cpp (what the page is told), SorlinComponentBridge.cpp (the native
    functions), SorlinComponentJobs.cpp (reading and analysing files), SorlinComponentPlayback.cpp
    and SorlinComponentResources.cpp (the served page).

    Every member is for the message thread only.
*/
class SorlinComponent final : public juce::Component,
                              public juce::FileDragAndDropTarget,
                              private juce::Timer
{
public:
    using Backend = webhost::WebBrowserComponent::Backend;

    /** Builds the page, opens the audio output (failure only clears "audio") and sizes itself to
        1448 x 968. backend is the recording one in tests without a display. audioOutputType, when
        given, is the only kind of audio device the component may open (tests pass a device that
        they drive themselves); by default the platform's devices are used. */
    explicit SorlinComponent (Backend backend = Backend::defaultBackend,
                              std::unique_ptr<juce::AudioIODeviceType> audioOutputType = nullptr);

    /** Stops the timer, raises the exit flag, drops the queued jobs and waits for the running ones with
        no time limit (they poll the flag and give up within a decode block or an analysis stretch),
        detaches the audio output. */
    ~SorlinComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Adds the regular files with an audio extension as new tracks, in order; the first added
        becomes current. Others are skipped and reported with one sor_error sentence. Sends
        sor_library at the end. No file reading here beyond one stat() per file. */
    void addFiles (const juce::Array<juce::File>& files);

    /** Makes the track current (stopping playback, preloading the new one) and tells the page.
        Does nothing for an unknown id or the current one. */
    void selectTrack (const juce::String& id);

    /** Removes a track; a removed current track is replaced by the one now at its index (or the
        last, or none). Does nothing for an unknown id. */
    void removeTrack (const juce::String& id);

    /** The first track with exactly this id, or null. Linear search. */
    Track* findTrack (const juce::String& id) const;

    /** The library state object the page receives: "tracks", "currentId", "canReveal", "audio". */
    juce::var buildLibraryState() const;

    /** One track as the page sees it (13 keys, all present; unknown values as null). Pure. */
    static juce::var trackToVar (const Track& track);

    /** The "open audio files" dialog, starting in startFolder (may be empty). */
    static std::unique_ptr<AudioFileDialog> makeFileChooser (const juce::File& startFolder);

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    /** Read access for the application and tests. */
    SorlinWebView* getWebView() const noexcept                      { return webView.get(); }
    const std::vector<std::unique_ptr<Track>>& getTracks() const noexcept { return tracks; }
    const juce::String& getCurrentId() const noexcept              { return currentId; }
    bool isAudioAvailable() const noexcept                         { return audioAvailable; }
    /** The pool and the flag its jobs poll; raised when the component starts shutting down. */
    bwork::WorkerPool& getPool() noexcept                          { return pool; }
    SharedExitFlag getExitFlag() const                             { return exitFlag; }

    /** Native function names, in registration order. */
    static const juce::StringArray& nativeFunctionNames();

    /** Opens the file dialog for sor_open: the start folder, and the callback to run once with the
        chosen files (empty when cancelled). */
    using FileDialogLauncher = std::function<void (const juce::File& startFolder, AudioFileDialog::Callback)>;

    /** Replaces the desktop's file dialog (tests answer it themselves). An empty launcher restores
        the desktop dialog. Message thread. */
    void setFileDialogLauncher (FileDialogLauncher launcher)         { fileDialogLauncher = std::move (launcher); }

    /** How many whole-file decodes the jobs of every component have started in this process
        (analysis and playback). Any thread; for tests and diagnostics. */
    static int getDecodeCount() noexcept;

    /** How many analysis stages ("True peak", "Integrated loudness", ...) the jobs of every component
        have begun in this process. Any thread; for tests and diagnostics. */
    static int getAnalysisStageCount() noexcept;

    /** The loudness-normalised playback gain: volume squared (single precision) times
        10^(gainDb / 20) (double precision), 0 at or below -100 dB, as a single-precision factor.
        Pure; any thread. */
    static float playbackGainFor (float volume, double gainDb) noexcept;

    /** The gain the audio output applies now (set by the volume and gain controls). */
    float getPlaybackGain() const noexcept                         { return player.getGain(); }

    /** The most of a track's file the page receives as its head: 4 MiB. */
    static constexpr juce::int64 headBytesLimit = 4194304;

private:
    // Lets tests deliver job messages out of order, which the pool itself never does.
    friend struct SorlinComponentTestAccess;

    using Completion = webhost::WebBrowserComponent::NativeFunctionCompletion;
    using Args = juce::Array<juce::var>;

    // Events (SorlinComponentEvents.cpp)
    void emitEvent (const juce::Identifier& name, const juce::var& payload);
    void emitLibrary();
    /** Sends one sentence (sor_error); one sent before the page first asked for the state (the
        command line's, while the page loads) is sent again after that first answer. */
    void tellUser (const juce::String& sentence);
    /** Called after answering sor_getState. */
    void pageAskedForState();

    // Jobs (SorlinComponentJobs.cpp)
    struct HeaderInfo
    {
        double sampleRate = 0.0, duration = 0.0;
        int channels = 0;
    };

    void startMetadataJob (const juce::String& id);
    void startAnalysis (const juce::String& id);
    void applyMetadata (const juce::String& id, HeaderInfo header);
    static DecodedAudio decodeForJob (const juce::File& file, const std::function<void (double)>& progress,
                                      const SharedExitFlag& exitFlag);
    void applyProgress (const juce::String& id, int generation, double progress, const juce::String& stage);
    void applyAnalysisResult (const juce::String& id, int generation, DecodedAudio decoded,
                              juce::var report, const juce::String& error);

    // Playback (SorlinComponentPlayback.cpp)
    void setPlaying (bool play);
    void preloadPlayback (const juce::String& id);
    void installPlaybackAudio (const juce::String& id, std::shared_ptr<juce::AudioBuffer<float>> buffer, double sampleRate);
    bool openAudioOutput();
    void sendTransport();
    void updateGain();
    void unloadPlayback();
    void timerCallback() override;

    // Served page (SorlinComponentResources.cpp)
    void getResource (const juce::String& path, webhost::WebBrowserComponent::ResourceResponder respond);
    static std::optional<webhost::WebBrowserComponent::Resource> readFileHead (const juce::File& file);

    // Native functions (SorlinComponentBridge.cpp)
    void onGetState (const Args&, Completion);
    void onOpen (const Args&, Completion);
    void onAnalyze (const Args&, Completion);
    void onSelect (const Args&, Completion);
    void onRemove (const Args&, Completion);
    void onPlay (const Args&, Completion);
    void onSeek (const Args&, Completion);
    void onVolume (const Args&, Completion);
    void onGain (const Args&, Completion);
    void onReveal (const Args&, Completion);
    void onOpenUrl (const Args&, Completion);
    /** options with the eleven native functions added, in their registration order. */
    webhost::WebBrowserComponent::Options withNativeFunctions (webhost::WebBrowserComponent::Options options);

    std::unique_ptr<SorlinWebView> webView;
    std::unique_ptr<AudioFileDialog> fileChooser;
    std::vector<std::unique_ptr<Track>> tracks;
    juce::String currentId;
    int nextTrackNumber = 1;
    juce::AudioDeviceManager deviceManager;
    juce::AudioSourcePlayer player;
    juce::AudioTransportSource transport;
    std::unique_ptr<PlaybackSource> memorySource;
    std::shared_ptr<juce::AudioBuffer<float>> playbackBuffer;
    juce::String loadedId;
    bool playWhenLoaded = false;
    bool wasPlaying = false;
    bool audioAvailable = false;
    float volume = 0.8f;
    double gainDb = 0.0;
    std::shared_ptr<ExitFlag> exitFlag = std::make_shared<ExitFlag>();
    bwork::WorkerPool pool { 2 };        // threads named "Pool"; both pools stopped first in the destructor
    bwork::WorkerPool headReader { 1 };
    FileDialogLauncher fileDialogLauncher;
    bool pageHasAskedForState = false;
    juce::StringArray sentencesBeforePage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorlinComponent)
};

} // namespace sorapp
