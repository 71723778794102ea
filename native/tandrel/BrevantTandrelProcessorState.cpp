// Saving and restoring an instance of the processor in the host's project.

#include "tandrel/BrevantTandrelProcessor.h"

#include "plugin/StateBlobCheck.h"

#include <cmath>

namespace btp
{

namespace
{
    const juce::Identifier rootType ("BrevantTandrel");
    const juce::Identifier versionProperty ("version");
    const juce::Identifier uiType ("UI");
    const juce::Identifier referenceType ("REFERENCE");
    const juce::Identifier pathProperty ("path");
    const juce::Identifier startProperty ("start");
}

void BrevantTandrelProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree root (rootType);
    root.setProperty (versionProperty, 1, nullptr);
    root.appendChild (parameters.copyState(), nullptr);
    root.appendChild (uiState.createCopy(), nullptr);

    juce::ValueTree reference (referenceType);
    reference.setProperty (pathProperty, requestedReferencePath, nullptr);
    if (requestedReferencePath.isNotEmpty())
        reference.setProperty (startProperty, engine.getReferenceStart(), nullptr);
    root.appendChild (reference, nullptr);

    juce::MemoryOutputStream out (destData, false);
    root.writeToStream (out);
}

void BrevantTandrelProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The host's bytes are outside input: JUCE's reader believes every count and nests without limit.
    if (data == nullptr || sizeInBytes <= 0 || ! bplug::checkStateBlob (data, (std::size_t) sizeInBytes).isSafe())
        return;

    // Another plug-in's state (a pasted chunk, a preset of the wrong plug-in) may have a "UI" child
    // too; only a tree of our own type is ours to restore.
    const auto root = juce::ValueTree::readFromData (data, (std::size_t) sizeInBytes);
    if (! root.hasType (rootType))
        return;

    if (const auto params = root.getChildWithName (parameters.state.getType()); params.isValid())
        parameters.replaceState (params);

    if (const auto ui = root.getChildWithName (uiType); ui.isValid())
        uiState.copyPropertiesFrom (ui, nullptr);

    applyParameters();

    // An empty path leaves the reference alone. Any other is what the project asks for, even when its
    // file is missing now: it is kept, and saved again, until the user clears or replaces it.
    const auto reference = root.getChildWithName (referenceType);
    const auto path = reference.getProperty (pathProperty).toString();
    if (path.isEmpty())
        return;

    // Where the user had placed the reference on the timeline; a project without it, at its start.
    const auto& start = reference.getProperty (startProperty);
    const double startSeconds = start.isDouble() || start.isInt() || start.isInt64() ? (double) start : 0.0;
    engine.setReferenceStart (std::isfinite (startSeconds) ? startSeconds : 0.0);
    requestReference (path);
}

} // namespace btp
