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
inline constexpr const char* outOfMemory = "Not enough memory for this reference";

/** The refusal for lack of memory, naming what the load would need: "Not enough memory for this
    reference: it needs 1.4 GB" (decimal units, one decimal; MB below a gigabyte). Any thread. */
inline juce::String notEnoughMemory (double bytesNeeded)
{
    const bool gigabytes = bytesNeeded >= 1.0e9;
    const auto amount = juce::String (bytesNeeded / (gigabytes ? 1.0e9 : 1.0e6), 1);
    return juce::String (outOfMemory) + ": it needs " + amount + (gigabytes ? " GB" : " MB");
}
} // namespace referenceErrors

/** The outcome of one reference load, handed by value to the load's callback on the message thread. */
struct ReferenceInfo
{
    juce::String path;              ///< full path of the requested file (also on failure)
    juce::String name;              ///< the reference's name (its file name); empty on failure
    double duration = 0.0;          ///< seconds at the host's rate; 0 on failure
    bt::ReferenceAnalysis analysis; ///< copy of the reference's analysis, its lufs as the bus hears it; the defaults on failure
    bool ok = false;                ///< the file was loaded and is now the current reference
    juce::String error;             ///< empty on success, else a sentence of referenceErrors
};

} // namespace btp
