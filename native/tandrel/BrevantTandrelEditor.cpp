/*
 * Hosts the plug-in's page in a web view that is served from memory through getResource. The page
 * is wired to native functions that a single table lists by name and member handler. A timer calls
 * tick, which computes both analyser frames and then sends them along with the state object from
 * buildStateVar. That builder also tracks a playing edge, which it shares with the bt_getState
 * handler. Each handler answers through a completion, reaching the audio side only through
 * processor methods and engine atomics. A reference load goes either straight to the processor or
 * through a dialog; the dialog's answer counts only for the newest generation and a still-open
 * editor.
 */
#include "tandrel/BrevantTandrelEditor.h"

#include "tandrel/PageResources.h"
#include "tandrel/TandrelMessages.h"

#include "DesktopOpener.h"
#include "LinkOut.h"
#include "WebHostHelpers.h"
#include "plugin/EditorSizing.h"

namespace btp
{

namespace
{
    juce::String textArgument (const juce::Array<juce::var>& args, int index)
    {
        // A missing argument reads as an empty string, which the callers then treat as an unusable
        // path or address.
        return index < args.size() ? args.getReference (index).toString() : juce::String();
    }

    /** Page settings are kept as text, a bool or a number. Anything else (a list, an object) could
        grow the saved state past what a restore accepts and cost the whole state. */
    bool isStorableSetting (const juce::var& value)
    {
        return value.isString() || value.isBool() || value.isInt() || value.isInt64() || value.isDouble();
    }

    const char* referenceStatusText (BrevantTandrelProcessor::ReferenceStatus status)
    {
        using Status = BrevantTandrelProcessor::ReferenceStatus;
        switch (status)
        {
            case Status::loading: return "loading";
            case Status::ready:   return "ready";
            case Status::missing: return "missing";
            case Status::failed:  return "failed";
            case Status::none:    break;
        }
        // Status::none, and any value outside the enumeration, ends up here.
        return "none";
    }

    juce::File musicFolder()
    {
        const auto folder = juce::File::getSpecialLocation (juce::File::userMusicDirectory);
        // Gives an empty File when the music folder is absent; the dialog request then carries no
        // start folder.
        return folder.isDirectory() ? folder : juce::File();
    }
}

const std::vector<BrevantTandrelEditor::NativeFunctionEntry>& BrevantTandrelEditor::nativeFunctions()
{
    // Registered in this order, and the only place their names are listed.
    static const std::vector<NativeFunctionEntry> table {
        { "bt_getState", &BrevantTandrelEditor::onGetState },
        { "bt_setParam", &BrevantTandrelEditor::onSetParam },
        { "bt_setUi", &BrevantTandrelEditor::onSetUi },
        { "bt_loadReference", &BrevantTandrelEditor::onLoadReference },
        { "bt_assignReference", &BrevantTandrelEditor::onAssignReference },
        { "bt_seek", &BrevantTandrelEditor::onSeek },
        { "bt_transport", &BrevantTandrelEditor::onTransport },
        { "bt_openUrl", &BrevantTandrelEditor::onOpenUrl },
        { "bt_resetLoudness", &BrevantTandrelEditor::onResetLoudness },
    };
    return table;
}

const juce::StringArray& BrevantTandrelEditor::nativeFunctionNames()
{
    // Built once, on the first call, from the same table, so names and handlers cannot drift
    // apart.
    static const juce::StringArray names = []
    {
        juce::StringArray list;
        for (const auto& f : nativeFunctions())
            list.add (f.name);
        return list;
    }();
    return names;
}

BrevantTandrelEditor::BrevantTandrelEditor (BrevantTandrelProcessor& p)
    : BrevantTandrelEditor (p, Environment {})
{
}

BrevantTandrelEditor::BrevantTandrelEditor (BrevantTandrelProcessor& p, Environment environment)
    : AudioProcessorEditor (p),
      processor (p),
      launchDialog (std::move (environment.launchDialog))
{
    using webhost::bindNativeFunction;

    auto options = webhost::WebBrowserComponent::Options()
        .withNativeIntegrationEnabled()
        .withKeepPageLoadedWhenBrowserIsHidden()
        .withResourceProvider ([this] (const juce::String& path) { return getResource (path); })
        // The page keeps nothing in the browser's storage: no profile folder, and nothing for a
        // closing helper to write (nor for the module's unload to wait for).
        .withPersistentStorageDisabled();

    // Each entry becomes a bridge function that calls its member on this editor.
    for (const auto& f : nativeFunctions())
        options = options.withNativeFunction (f.name, bindNativeFunction (this, f.handler));

    auto viewOptions = webhost::makeWebViewOptions (options, "Tandrel", webhost::pageBackgroundColour());

    // Only the recording backend replaces the one makeWebViewOptions chose; any other requested
    // backend is ignored.
    if (environment.backend == webhost::WebBrowserComponent::Backend::recording)
        viewOptions = viewOptions.withBackend (environment.backend);

    webView = std::make_unique<webhost::WebBrowserComponent> (viewOptions);
    addAndMakeVisible (*webView);
    // The page is fetched from the resource provider root, so every file it loads passes through
    // getResource.
    webView->goToURL (webhost::WebBrowserComponent::getResourceProviderRoot());

    bplug::applyEditorSizing (*this);
    // The timer starts last, after the view exists, so the first tick has a view to send to.
    startTimer (tickMs);
}

BrevantTandrelEditor::~BrevantTandrelEditor()
{
    // The order matters. The timer stops first so no tick runs during teardown; then the chooser
    // goes with its pending answer, and the view goes last.
    stopTimer();
    fileChooser.reset();
    webView.reset();
}

void BrevantTandrelEditor::paint (juce::Graphics& g)
{
    webhost::paintHostBackground (g);
}

void BrevantTandrelEditor::resized()
{
    bplug::fillEditor (*this, webView.get());
}

std::optional<webhost::WebBrowserComponent::Resource> BrevantTandrelEditor::getResource (const juce::String& path)
{
    return getPageResource (path);
}

//==============================================================================
void BrevantTandrelEditor::tick()
{
    if (webView == nullptr)
        return;

    auto& engine = processor.engine;
    // Each analyser fills its own frame member, which is reused from tick to tick.
    engine.computeFrame (engine.analyserA, engine.frameBusyA, frameA);
    engine.computeFrame (engine.analyserB, engine.frameBusyB, frameB);
    const bool hasReference = engine.getReference() != nullptr;

    auto frames = juce::DynamicObject::Ptr (new juce::DynamicObject());
    frames->setProperty ("A", makeAnalyserFrameVar (frameA, true));
    // A's frame is always passed true; B's is passed true only while the engine holds a reference.
    frames->setProperty ("B", makeAnalyserFrameVar (frameB, hasReference));
    webView->emitEventIfBrowserIsVisible ("bt_frames", juce::var (frames.get()));

    // Built even while the view is hidden: the playing edge moves with every tick.
    webView->emitEventIfBrowserIsVisible ("bt_state", buildStateVar());
}

juce::var BrevantTandrelEditor::buildStateVar()
{
    auto& engine = processor.engine;
    const bool playing = engine.isPlaying();
    const double hostTime = engine.getHostTime();
    const auto gains = engine.getGains();
    const auto reference = engine.getReference();   // one buffer for every B key

    auto state = juce::DynamicObject::Ptr (new juce::DynamicObject());
    state->setProperty ("playing", playing);
    // With a reference, position and duration describe B. Without one, position is host time and
    // duration is 0.
    state->setProperty ("position", reference != nullptr ? engine.getReferencePosition() : hostTime);
    state->setProperty ("duration", reference != nullptr ? reference->getDurationSeconds() : 0.0);
    // Source 1 is B; any other value reads as A.
    state->setProperty ("active", engine.source.load() == 1 ? "B" : "A");
    state->setProperty ("levelMatch", engine.levelMatch.load());
    state->setProperty ("trimDb", engine.trimDb.load());

    const int mode = engine.mode.load();
    // Mode 1 is mono, 2 is dim, and anything else is stereo.
    state->setProperty ("mode", mode == 1 ? "mono" : mode == 2 ? "dim" : "stereo");

    const auto* smoothing = processor.parameters.getRawParameterValue (parameterIds::smoothing);
    // Gives 0 when the smoothing parameter is not found.
    state->setProperty ("smoothing", smoothing != nullptr ? (double) smoothing->load() : 0.0);
    state->setProperty ("canControlTransport", processor.canControlTransport.load());
    // "Your Mix" is sent when the host gave no track name.
    state->setProperty ("trackName", processor.getTrackName().isNotEmpty() ? processor.getTrackName() : juce::String ("Your Mix"));
    state->setProperty ("lufsA", finiteOrNull (engine.getIntegratedLoudnessA()));
    state->setProperty ("peakA", juce::var());
    state->setProperty ("hasB", reference != nullptr);
    state->setProperty ("refName", reference != nullptr ? juce::String::fromUTF8 (reference->name.c_str()) : juce::String());
    state->setProperty ("refPath", processor.getRequestedReferencePath());
    state->setProperty ("refStatus", referenceStatusText (processor.getReferenceStatus()));
    state->setProperty ("refProblem", processor.getReferenceProblem());
    state->setProperty ("decoding", processor.getDecodingName());

    // The B figures appear only with a reference; without one the page receives none of these
    // keys.
    if (reference != nullptr)
    {
        const auto& analysis = reference->analysis;
        state->setProperty ("lufsB", finiteOrNull (engine.heardLoudness (analysis)));
        state->setProperty ("truePeakB", finiteOrNull (analysis.truePeakDb));
        state->setProperty ("bandsB", makeBandsVar (analysis.bands));
        state->setProperty ("widthB", analysis.width);
        state->setProperty ("waveformB", makeFloatArrayVar (analysis.waveform.data(), analysis.waveform.size()));
    }

    auto gainsObject = juce::DynamicObject::Ptr (new juce::DynamicObject());
    gainsObject->setProperty ("A", gains.a);
    gainsObject->setProperty ("B", gains.b);
    gainsObject->setProperty ("matchA", gains.matchA);
    gainsObject->setProperty ("matchB", gains.matchB);
    // The target is null when the gains carry none.
    gainsObject->setProperty ("target", gains.hasTarget ? juce::var (gains.target) : juce::var());
    state->setProperty ("gains", juce::var (gainsObject.get()));

    const auto ui = processor.getUiState();
    auto uiObject = juce::DynamicObject::Ptr (new juce::DynamicObject());
    // Missing settings fall back to the values the processor starts with: the spectrum view and no
    // compare.
    uiObject->setProperty ("view", ui.hasProperty ("view") ? ui.getProperty ("view") : juce::var ("spectrum"));
    uiObject->setProperty ("compare", ui.hasProperty ("compare") && (bool) ui.getProperty ("compare"));
    state->setProperty ("ui", juce::var (uiObject.get()));

    // True on exactly one call after playing turns off. A previous true and a current false give
    // true, and the stored false makes the next call give false. bt_getState calls this too, so a
    // page request between ticks can take the edge before bt_state sends it.
    state->setProperty ("ended", lastPlaying && ! playing);
    lastPlaying = playing;
    return juce::var (state.get());
}

//==============================================================================
void BrevantTandrelEditor::onGetState (const Args&, Completion done)
{
    done (buildStateVar());
}

void BrevantTandrelEditor::onSetParam (const Args& args, Completion done)
{
    if (args.size() >= 2)
    {
        const auto value = (double) args.getReference (1);
        auto* parameter = processor.parameters.getParameter (args.getReference (0).toString());

        // "nan" and "inf" read as numbers; a value that is not one changes nothing.
        if (parameter != nullptr && std::isfinite (value))
        {
            // Begin and end bracket the single change, so the host records it as one gesture.
            parameter->beginChangeGesture();
            const auto& range = parameter->getNormalisableRange();
            // The value is snapped to a legal one in the parameter's own units, then normalised,
            // because setValueNotifyingHost takes 0 to 1. On a linear range of -12 to 12, a value
            // of 6 goes out as 0.75.
            parameter->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue ((float) value)));
            parameter->endChangeGesture();
        }
    }

    done (true);
}

void BrevantTandrelEditor::onSetUi (const Args& args, Completion done)
{
    // JUCE writes an empty property name into the saved state but its reader skips such a name
    // without its value, which shifts everything after it: an empty key is never stored.
    if (args.size() >= 2)
    {
        const auto key = args.getReference (0).toString();
        const auto& value = args.getReference (1);

        // A rejected key or value is dropped silently, and the page still gets true.
        if (key.isNotEmpty() && isStorableSetting (value))
            processor.setUiProperty (juce::Identifier (key), value);
    }

    done (true);
}

void BrevantTandrelEditor::onLoadReference (const Args& args, Completion done)
{
    const auto path = textArgument (args, 0);

    // Only an absolute path without dot segments that names an existing file loads directly. An
    // empty argument, or any other, opens the dialog instead.
    if (isUsableReferencePath (path) && juce::File (path).existsAsFile())
    {
        loadAndAnswer (juce::File (path), std::move (done));
        return;
    }

    openReferenceDialog (std::move (done));
}

void BrevantTandrelEditor::onAssignReference (const Args& args, Completion done)
{
    const auto path = textArgument (args, 0);

    // An empty path clears B. A path that is not absolute, or that holds dot segments, changes
    // nothing. The answer is true either way.
    if (path.isEmpty() || isUsableReferencePath (path))
        processor.assignReference (path);

    done (true);
}

void BrevantTandrelEditor::onSeek (const Args& args, Completion done)
{
    // Without an argument nothing moves; the value is taken as seconds.
    if (! args.isEmpty())
        processor.engine.seek ((double) args.getReference (0));

    done (true);
}

void BrevantTandrelEditor::onTransport (const Args& args, Completion done)
{
    // 1 asks for play and 2 for stop. A request not yet taken is replaced, and processBlock takes
    // it on its next block.
    if (! args.isEmpty())
        processor.transportRequest.exchange ((bool) args.getReference (0) ? 1 : 2);

    done (processor.canControlTransport.load());
}

void BrevantTandrelEditor::onOpenUrl (const Args& args, Completion done)
{
    const auto url = textArgument (args, 0);

    // The shared rule reads the address as a whole (scheme, exact host, no user info or port) and
    // the opener gets it as one argument, never through a shell.
    if (! webhost::isMakerSiteAddress (url))
    {
        // Any other address is refused with false, and nothing opens.
        done (false);
        return;
    }

    webhost::openWithDesktop (url);
    done (true);
}

void BrevantTandrelEditor::onResetLoudness (const Args&, Completion done)
{
    // Only raises the flag and answers; nothing here waits for the reset.
    processor.engine.resetRequested.exchange (true);
    done (true);
}

//==============================================================================
void BrevantTandrelEditor::openReferenceDialog (Completion done)
{
    // Each call takes a new number, so a callback from an older dialog sees a different one and
    // stays silent.
    const int generation = ++dialogGeneration;
    const DialogRequest request { dialogTitle, musicFolder(), dialogPatterns };

    auto chosen = [safe = juce::Component::SafePointer<BrevantTandrelEditor> (this), generation,
                   done = std::move (done)] (const juce::Array<juce::File>& files)
    {
        // A closed editor, or a dialog a newer one replaced, answers nothing.
        if (safe == nullptr || safe->dialogGeneration != generation)
            return;

        // A cancelled dialog shows up as an empty list or as a file with no path, and it is
        // answered at once without a load.
        if (files.isEmpty() || files.getReference (0).getFullPathName().isEmpty())
        {
            done (makeLoadResultVar (ReferenceInfo {}, true));
            return;
        }

        safe->loadAndAnswer (files.getReference (0), done);
    };

    // An injected launcher takes over entirely; the editor's own chooser is neither made nor
    // replaced.
    if (launchDialog)
    {
        launchDialog (request, std::move (chosen));
        return;
    }

    // The chooser held before is deleted with its pending answer.
    fileChooser = std::make_unique<webhost::AudioFileDialog> (request.title, request.startFolder, request.patterns,
                                                              webhost::AudioFileDialog::Route::automatic,
                                                              webhost::AudioFileDialog::Selection::oneFile);
    fileChooser->launchAsync (std::move (chosen));
}

void BrevantTandrelEditor::loadAndAnswer (const juce::File& file, Completion done)
{
    // The processor outlives the editor and may call back after it closed: the callback holds only a
    // weak reference to it and never reaches a closed editor's view.
    processor.loadReference (file, [safe = juce::Component::SafePointer<BrevantTandrelEditor> (this),
                                    done = std::move (done)] (ReferenceInfo info)
    {
        // A closed editor drops only the answer; the processor still finishes the load.
        if (safe != nullptr)
            done (makeLoadResultVar (info, false));
    });
}

} // namespace btp
