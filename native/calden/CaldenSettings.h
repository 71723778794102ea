#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

namespace bcp
{

/**
    The meter page's settings, kept in a "UI" tree owned by the processor and saved with the host's
    project. The page may set exactly these keys (case-sensitive), listed here in their tree order
    with their defaults: "target" "streaming", "view" "spectrum", "hold" true, "average" true,
    "range" "full", "resolution" "oct3", "slope" 0.0, "autoReset" true. Values are stored as the
    page sends them; only "resolution" and "autoReset" act natively.

    All of it runs on the message thread and allocates.
*/
namespace uiSettings
{
    /** The type of the settings tree. */
    inline const juce::Identifier treeType { "UI" };

    /** The accepted keys in their order. */
    const juce::Array<juce::Identifier>& keys();

    /** Whether key is exactly one of the accepted keys. */
    bool isAcceptedKey (const juce::String& key);

    /** Adds every accepted key missing from ui with its default, after the properties already
        there (no undo manager). Values of any type already there stay. */
    void ensureDefaults (juce::ValueTree& ui);

    /** The engine's spectrum mode for ui's "resolution" ("oct3" when missing), compared as text:
        "fft" 0, "oct24" 1, "oct12" 2, "oct6" 3, anything else 4. */
    int spectrumMode (const juce::ValueTree& ui);

    /** ui's "autoReset" as juce::var converts it to bool, true when missing. */
    bool autoReset (const juce::ValueTree& ui);
}

/**
    The plug-in's saved state: a "BrevantCalden" tree with "version" 1 and a deep copy of ui as its
    only child, written in JUCE's binary ValueTree stream format into dest, which afterwards holds
    exactly those bytes. Message thread; allocates.
*/
void writeState (const juce::ValueTree& ui, juce::MemoryBlock& dest);

/**
    The settings in a state blob from the host, which is not trusted: nothing unless the bytes pass
    the bounded state check first and then read as a tree of type "BrevantCalden" (every state this
    plug-in has written), so another plug-in's state is refused. Its "UI" child, as an invalid tree
    when there is none. The version and any other children are not checked. Message thread;
    allocates.
*/
std::optional<juce::ValueTree> readStateSettings (const void* data, int sizeInBytes);

} // namespace bcp
