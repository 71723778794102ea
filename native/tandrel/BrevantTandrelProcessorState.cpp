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

    // A host may save from a thread of its own while the page or a load changes these on the message
    // thread. A restore still on its way there is what the project asks for already.
    juce::ValueTree reference (referenceType);
    {
        const std::lock_guard<std::mutex> hold (savedStateLock);
        root.appendChild (uiState.createCopy(), nullptr);
        const auto& path = restoredReference.has_value() ? restoredReference->path : requestedReferencePath;
        reference.setProperty (pathProperty, path, nullptr);
        if (path.isNotEmpty())
            reference.setProperty (startProperty, restoredReference.has_value() ? restoredReference->startSeconds
                                                                                : engine.getReferenceStart(), nullptr);
    }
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
    {
        const std::lock_guard<std::mutex> hold (savedStateLock);
        uiState.copyPropertiesFrom (ui, nullptr);
    }

    applyParameters();

    // An empty path leaves the reference alone. Any other is what the project asks for, even when its
    // file is missing now: it is kept, and saved again, until the user clears or replaces it.
    const auto reference = root.getChildWithName (referenceType);
    const auto path = reference.getProperty (pathProperty).toString();
    if (path.isEmpty())
        return;

    // Where the user had placed the reference on the timeline; a project without it, at its start.
    const auto& start = reference.getProperty (startProperty);
    double startSeconds = start.isDouble() || start.isInt() || start.isInt64() ? (double) start : 0.0;
    startSeconds = std::isfinite (startSeconds) ? startSeconds : 0.0;

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        engine.setReferenceStart (startSeconds);
        requestReference (path);
        return;
    }

    // The references are the message thread's: the restore's is taken up there, unless the page or
    // another restore has the last word first. Saved meanwhile as what the project asks for.
    {
        const std::lock_guard<std::mutex> hold (savedStateLock);
        restoredReference = RestoredReference { path, startSeconds };
    }
    post ([] (BrevantTandrelProcessor& processor) { processor.takeUpRestoredReference(); });
}

} // namespace btp
