#include "EditorSizing.h"

namespace bplug
{

void applyEditorSizing (juce::AudioProcessorEditor& editor)
{
    editor.setResizable (true, true);
    editor.setResizeLimits (EditorSizing::minWidth, EditorSizing::minHeight,
                            EditorSizing::maxWidth, EditorSizing::maxHeight);

    if (auto* constrainer = editor.getConstrainer())
        constrainer->setFixedAspectRatio (EditorSizing::aspectRatio);

    editor.setSize (EditorSizing::defaultWidth, EditorSizing::defaultHeight);
}

void fillEditor (const juce::Component& editor, juce::Component* view)
{
    if (view != nullptr)
        view->setBounds (editor.getLocalBounds());
}

} // namespace bplug
