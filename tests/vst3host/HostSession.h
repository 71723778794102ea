#pragma once

#include "HostedPlugin.h"

#include <functional>
#include <map>

namespace vst3host
{

/**
    The test host's commands, one line each, each answered by one line of JSON with "ok" (and
    "error" when it is false). Words are separated by spaces (a word in double quotes may hold
    spaces, as a bundle's path does); options are "key=value" words.

        probe <bundle>                 the factory's records (FactoryProbe.h), module loaded apart
        load <bundle> [rate=48000] [block=512] [channels=2]
                                       instantiates the bundle's plug-in with that many channels in
                                       and out (1 or 2): "id" and its description
        play <id> [signal=sine:997:-20] [script=<transport script>] [blocks=<n>] [capture=<n>]
                                       drives its audio at real-time pace (AudioDriver.h), keeping
                                       the output of block n (from 0) when asked
        stats <id> | stop <id>         the audio statistics, with the play head's "time" and any
                                       "captured" block; stop also ends the audio thread
        set <id> <index> <value>       sets the parameter at that index of the host's list to a
                                       normalised value (0..1) in one gesture, as automation does
        open <id> | close <id>         opens or deletes its editor window; "t0" (monotonic ms at
                                       the start) and "ms" (how long the call took); open also
                                       says where the editor is: "x", "y", "width", "height",
                                       and its top-level X window: "window"
        click <id> <x> <y>             a left click at that point of its open editor, made by the
                                       X server (SyntheticInput.h): "screenX", "screenY"
        key <name>                     presses and releases a key named as X names it ("2", "b",
                                       "Escape"); it goes where the keyboard focus is
        params <id>                    the parameter changes and gestures heard from it since the
                                       previous "params" (ParameterRecorder.h): "changes", "gestures"
        resize <id> <width> <height>   asks the editor for a size: "width", "height" after
        save <id>                      "component": the plug-in's state, base64
        restore <id> [<base64>]        restores that (or nothing) as the plug-in's component state
        setstate <id> <stream> [answer=honest] [<base64>]
                                       hands that (or nothing) straight to the plug-in's
                                       IComponent::setState through a "plain", "sizeable" or
                                       "pieces" stream answering its reads truly or not ("more",
                                       "negative", "zeros", "error", "unset"; StateStream.h): "result", the
                                       tresult, "heldReferences" to the stream left after the call,
                                       and "reads", how many reads the plug-in asked for
        unload <id>                    deletes the instance (and its editor)
        window                         a plain window of the editor's size: "firstPaintMs" (show to
                                       first paint) and "closeMs", a reference for the editor's times
        helpers                        this process's page-helper children: "running", "zombies"
        maps                           libraries of GTK, GLib, GObject, GIO and WebKit mapped here
        xerrors                        X errors counted so far
        pid                            this process's id
        quit [unload]                  deletes every instance and ends the program; with "unload"
                                       it first shuts JUCE down, which ends and unloads the plug-in
                                       modules as a host that unloads them does, and then writes
                                       one more line: "helpers" (as below, after the unload) and
                                       "mapped", the plug-in modules still mapped

    Message thread.
*/
class HostSession
{
public:
    using Reply = std::function<void (juce::var)>;

    HostSession();
    ~HostSession();

    /** Runs one command line; reply is called once, now or later, with the answer. */
    void handle (const juce::String& line, Reply reply);

    /** Called by "quit" after its answer, with true for "quit unload". */
    std::function<void (bool unloadModules)> onQuit;

private:
    HostedPlugin* find (const juce::String& id);

    juce::AudioPluginFormatManager formats;
    std::map<int, std::unique_ptr<HostedPlugin>> plugins;
    int nextId = 1;
};

/** Milliseconds on the monotonic clock (CLOCK_MONOTONIC), comparable between processes. */
double monotonicMs() noexcept;

} // namespace vst3host
