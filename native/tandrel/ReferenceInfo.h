#pragma once

#include "tandrel/ReferenceAnalysis.h"

#include <juce_core/juce_core.h>

namespace btp
{

/** The sentences a failed reference load gives (besides the one for memory, see ReferenceDecoder.h). */
namespace referenceErrors
{
inline constexpr const char* unreadable = "Unsupported or unreadable file";
inline constexpr const char* empty = "Empty file";
inline constexpr const char* notFound = "File not found";
} // namespace referenceErrors

/** The outcome of one reference load, handed by value to the load's callback on the message thread. */
struct ReferenceInfo
{
    juce::String path;              ///< full path of the requested file (also on failure)
    juce::String name;              ///< the reference's name (its file name); empty on failure
    double duration = 0.0;          ///< seconds at the host's rate; 0 on failure
    bt::ReferenceAnalysis analysis; ///< copy of the reference's analysis, its lufs as the bus hears it; the defaults on failure
    bool ok = false;                ///< the file was loaded and is now the current reference
    juce::String error;             ///< empty on success, else one of referenceErrors
};

} // namespace btp
