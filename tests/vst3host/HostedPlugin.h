#pragma once

#include "AudioDriver.h"
#include "ParameterRecorder.h"
#include "StateStream.h"

#include <memory>

namespace vst3host
{

/**
    One plug-in instance in the host: made from a VST3 bundle through JUCE's VST3 hosting, with the
    bus layouts it accepts checked before it is prepared; its audio driven by an AudioDriver; its
    editor shown in a top-level window of its own; its state saved and restored as the host does.
    Message thread.
*/
class HostedPlugin
{
public:
    /** The first plug-in of bundle, prepared at sampleRate and blockSize with one input and one
        output bus of numChannels (1, mono, or 2, stereo); on failure nullptr and error says why. */
    static std::unique_ptr<HostedPlugin> load (juce::AudioPluginFormatManager& formats, const juce::File& bundle,
                                               double sampleRate, int blockSize, int numChannels, juce::String& error);
    ~HostedPlugin();

    /** {name, vendor, version, category, uid, inputs, outputs, layouts: {"<in>/<out>": bool},
        parameters: [{name, label, default (as text), steps, automatable, bypass}] in the host's order}. */
    juce::var describe() const;

    /** Starts the audio thread (AudioDriver.h); false when it already runs. */
    bool play (Signal signal, std::vector<TransportSegment> script, juce::int64 maxBlocks, juce::int64 captureBlock = -1);
    /** Stops the audio thread; its last statistics (AudioDriver::statistics) or void if none ran. */
    juce::var stop();
    juce::var statistics() const;

    /** Sets the parameter at that index of the host's list to a normalised value (0..1) in one
        gesture, as the host's automation lane or its generic editor does; false for no such index. */
    bool setParameter (int index, float normalisedValue);

    /** Opens the editor in a window at a place of its own; false when it has none or one is open. */
    bool openEditor (int windowIndex);
    /** Deletes the editor window; false when none is open. */
    bool closeEditor();
    bool hasEditor() const { return window != nullptr; }
    /** Where the editor is on the screen; empty when none is open. */
    juce::Rectangle<int> editorScreenBounds() const;
    /** The X window of the editor's top-level window; 0 when none is open. */
    juce::int64 editorNativeWindow() const;
    /** Asks the editor for a size, as a user dragging the window's corner does; its size after. */
    juce::Rectangle<int> resizeEditor (int width, int height);

    /** The host's blob (JUCE's "VST3PluginState") and the plug-in's own component state in it. */
    juce::MemoryBlock saveState();
    static juce::MemoryBlock componentStateOf (const juce::MemoryBlock& hostBlob);
    /** Gives the plug-in componentState as its component state, as a host restoring a project. */
    void restoreComponentState (const juce::MemoryBlock& componentState);
    /** Hands componentState straight to the plug-in's IComponent::setState through a stream of
        that kind answering that way (StateStream.h): {result: the tresult, heldReferences:
        references to the stream the plug-in kept after the call, reads: the reads it asked for};
        void when the instance has no IComponent. */
    juce::var setStateThroughStream (const juce::MemoryBlock& componentState, StateStreamKind kind,
                                     StreamAnswer answer = StreamAnswer::honest);

    /** The parameter changes and gestures heard since the previous call (ParameterRecorder.h);
        the recorder listens from the moment the instance is made. */
    juce::var takeParameterChanges() { return recorder->take(); }

private:
    class EditorWindow;

    HostedPlugin (std::unique_ptr<juce::AudioPluginInstance>, double sampleRate, int blockSize, juce::var layouts);

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    const double sampleRate;
    const int blockSize;
    const juce::var layouts;
    std::unique_ptr<ParameterRecorder> recorder;
    std::unique_ptr<AudioDriver> driver;
    std::unique_ptr<EditorWindow> window;
};

} // namespace vst3host
