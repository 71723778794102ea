#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace bplug
{

/** The size of both plug-ins' editors, in logical pixels: their pages are laid out for the default
    size and scale themselves within the limits, at its aspect ratio. */
struct EditorSizing
{
    static constexpr int defaultWidth = 1448, defaultHeight = 968;
    static constexpr int minWidth = 1160, minHeight = 776;
    static constexpr int maxWidth = 2896, maxHeight = 1936;
    static constexpr double aspectRatio = (double) defaultWidth / (double) defaultHeight;
};

/**
    Makes editor resizable by the host with a corner resizer, within the EditorSizing limits at its
    fixed aspect ratio, then gives it the default size (its resized() follows). Call once, at the
    end of the editor's constructor, after its web view exists. Message thread.
*/
void applyEditorSizing (juce::AudioProcessorEditor& editor);

/** The editor's resized() rule: view, when there is one, covers the whole editor. Message thread. */
void fillEditor (const juce::Component& editor, juce::Component* view);

} // namespace bplug
