#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace bmtest
{

/** A fresh folder under the temporary folder (mode 0700), deleted with this object. Made with
    mkdtemp, so test programs running in parallel never share one. */
class TempFolder
{
public:
    TempFolder()
    {
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("brevant-test-XXXXXX").getFullPathName().toStdString();

        if (::mkdtemp (pattern.data()) != nullptr)
            folder = juce::File (pattern);
    }

    ~TempFolder() { folder.deleteRecursively(); }

    const juce::File& get() const noexcept { return folder; }
    juce::File child (const juce::String& name) const { return folder.getChildFile ("./" + name); }

private:
    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (TempFolder)
};

} // namespace bmtest
