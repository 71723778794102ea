#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace vst3host
{

/** The page helpers among a process's children. JUCE starts other children of its own (such as
    gsettings), so helpers are told by name. */
struct HelperCensus
{
    juce::Array<int> running;  ///< helpers that are alive
    juce::Array<int> zombies;  ///< helpers that ended and were not reaped
};

/** Reads /proc for the children of parent whose command is the page helper. Any thread. */
HelperCensus countHelpers (pid_t parent);

/** The whole text of a file under /proc, which reports a size of 0 (so JUCE's file reading
    returns nothing); empty when it cannot be read. Any thread. */
juce::String readProcFile (const juce::String& path);

/** The shared libraries mapped into this process whose file names contain one of the given
    fragments (e.g. "libgtk", "libglib", "libwebkit"). Any thread. */
juce::StringArray mappedLibrariesMatching (const juce::StringArray& fragments);

} // namespace vst3host
