/*
 * Keeps the meter page's settings and saves them with the plug-in state. The private settings list
 * is the one source of the accepted keys, their order and their defaults; keys, isAcceptedKey and
 * ensureDefaults all derive from it. writeState wraps a copy of the settings tree in a typed,
 * versioned root. readStateSettings undoes that only after the blob check passes and the root has
 * the expected type.
 */
#include "CaldenSettings.h"

#include "plugin/StateBlobCheck.h"

namespace bcp
{

namespace
{
    const juce::Identifier stateType { "BrevantCalden" };
    const juce::Identifier versionKey { "version" };
    const juce::Identifier resolutionKey { "resolution" };
    const juce::Identifier autoResetKey { "autoReset" };

    struct Setting
    {
        juce::Identifier key;
        juce::var defaultValue;
    };

    const std::vector<Setting>& settings()
    {
        // This order is the order ensureDefaults appends missing keys and the order keys() reports
        // them.
        static const std::vector<Setting> list {
            { "target",     "streaming" },
            { "view",       "spectrum" },
            { "hold",       true },
            { "average",    true },
            { "range",      "full" },
            { "resolution", "oct3" },
            { "slope",      0.0 },
            { "autoReset",  true },
        };
        return list;
    }
}

namespace uiSettings
{
    const juce::Array<juce::Identifier>& keys()
    {
        // The lambda runs once, on first call, and builds the names from settings().
        static const auto list = []
        {
            juce::Array<juce::Identifier> names;
            for (const auto& s : settings())
                names.add (s.key);
            return names;
        }();
        return list;
    }

    bool isAcceptedKey (const juce::String& key)
    {
        // Compared as text, so that a key the page made up never enters JUCE's name pool.
        for (const auto& k : keys())
            if (k.toString() == key)
                return true;

        return false;
    }

    void ensureDefaults (juce::ValueTree& ui)
    {
        // Existing values stay whatever their type; only absent keys are added.
        for (const auto& s : settings())
            if (! ui.hasProperty (s.key))
                ui.setProperty (s.key, s.defaultValue, nullptr);
    }

    int spectrumMode (const juce::ValueTree& ui)
    {
        // A missing key reads as "oct3", which falls through to 4 like any unknown text.
        const auto resolution = ui.getProperty (resolutionKey, "oct3").toString();

        if (resolution == "fft")   return 0;
        if (resolution == "oct24") return 1;
        if (resolution == "oct12") return 2;
        if (resolution == "oct6")  return 3;
        return 4;
    }

    bool autoReset (const juce::ValueTree& ui)
    {
        return static_cast<bool> (ui.getProperty (autoResetKey, true));
    }
}

void writeState (const juce::ValueTree& ui, juce::MemoryBlock& dest)
{
    juce::ValueTree state (stateType);
    // The version is written as 1, and readStateSettings never checks it.
    state.setProperty (versionKey, 1, nullptr);
    state.appendChild (ui.createCopy(), nullptr);

    // Passing false makes the stream write from the block's start; when the stream is destroyed,
    // dest is trimmed to the bytes written.
    juce::MemoryOutputStream out (dest, false);
    state.writeToStream (out);
}

std::optional<juce::ValueTree> readStateSettings (const void* data, int sizeInBytes)
{
    // A null pointer or a size of zero or less is refused before any byte is read.
    if (data == nullptr || sizeInBytes <= 0)
        return std::nullopt;

    // The untrusted bytes pass the state check before readFromData parses them.
    if (! bplug::checkStateBlob (data, (std::size_t) sizeInBytes).isSafe())
        return std::nullopt;

    const auto tree = juce::ValueTree::readFromData (data, (std::size_t) sizeInBytes);

    // Another plug-in's state (a pasted chunk, a preset of the wrong plug-in) may have a "UI" child
    // too; its settings are not ours to keep.
    if (! tree.hasType (stateType))
        return std::nullopt;

    // When there is no "UI" child, the result is an engaged optional that holds an invalid tree,
    // not nullopt.
    return tree.getChildWithName (uiSettings::treeType);
}

} // namespace bcp
