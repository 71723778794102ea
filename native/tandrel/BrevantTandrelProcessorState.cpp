// Saving and restoring an instance of the processor in the host's project.

#include "tandrel/BrevantTandrelProcessor.h"

#include "plugin/StateBlobCheck.h"

namespace btp
{

namespace
{
    const juce::Identifier rootType ("BrevantTandrel");
    const juce::Identifier versionProperty ("version");
    const juce::Identifier uiType ("UI");
    const juce::Identifier referenceType ("REFERENCE");
    const juce::Identifier pathProperty ("path");
}

void BrevantTandrelProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree root (rootType);
    root.setProperty (versionProperty, 1, nullptr);
    root.appendChild (parameters.copyState(), nullptr);
    root.appendChild (uiState.createCopy(), nullptr);

    juce::ValueTree reference (referenceType);
    reference.setProperty (pathProperty, currentReferencePath, nullptr);
    root.appendChild (reference, nullptr);

    juce::MemoryOutputStream out (destData, false);
    root.writeToStream (out);
}

void BrevantTandrelProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The host's bytes are outside input: JUCE's reader believes every count and nests without limit.
    if (data == nullptr || sizeInBytes <= 0 || ! bplug::checkStateBlob (data, (std::size_t) sizeInBytes).isSafe())
        return;

    const auto root = juce::ValueTree::readFromData (data, (std::size_t) sizeInBytes);
    if (! root.isValid())
        return;

    if (const auto params = root.getChildWithName (parameters.state.getType()); params.isValid())
        parameters.replaceState (params);

    if (const auto ui = root.getChildWithName (uiType); ui.isValid())
        uiState.copyPropertiesFrom (ui, nullptr);

    applyParameters();

    const auto path = root.getChildWithName (referenceType).getProperty (pathProperty).toString();
    if (path.isNotEmpty() && isUsableReferencePath (path) && juce::File (path).existsAsFile())
        loadReference (juce::File (path), {});
}

} // namespace btp
