#pragma once

#include "tandrel/ReferenceAnalysis.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace btp
{

/** The sentences a failed reference load gives (those for memory and length with their figures, see
    ReferenceDecoder.h). */
namespace referenceErrors
{
inline constexpr const char* unreadable = "Unsupported or unreadable file";
inline constexpr const char* empty = "Empty file";
inline constexpr const char* notFound = "File not found";
inline constexpr const char* outOfMemory = "Not enough memory for this reference";
inline constexpr const char* tooLong = "Too long";

/** The refusal for lack of memory, naming what the load would need: "Not enough memory for this
    reference: it needs 1.4 GB" (decimal units, one decimal; MB below a gigabyte). Any thread. */
inline juce::String notEnoughMemory (double bytesNeeded)
{
    const bool gigabytes = bytesNeeded >= 1.0e9;
    const auto amount = juce::String (bytesNeeded / (gigabytes ? 1.0e9 : 1.0e6), 1);
    return juce::String (outOfMemory) + ": it needs " + amount + (gigabytes ? " GB" : " MB");
}

/** The refusal for a reference longer than the session's rate can hold, its length against the limit:
    "Too long: 13 h 0 min, at most 12 h 25 min at 48 kHz". The limit is rounded down to the
    minute, the length to the nearest minute but never to the limit's figure or below it. Any thread. */
inline juce::String tooLongFor (double seconds, double longestSeconds, double hostRate)
{
    const auto hoursAndMinutes = [] (double minutes)
    {
        const auto whole = (juce::int64) minutes;
        return (whole >= 60 ? juce::String (whole / 60) + " h " : juce::String()) + juce::String (whole % 60) + " min";
    };
    auto kilohertz = juce::String (hostRate / 1000.0, 3);
    while (kilohertz.endsWithChar ('0'))
        kilohertz = kilohertz.dropLastCharacters (1);
    const double longestMinutes = std::floor (longestSeconds / 60.0);
    const double minutes = std::max (std::round (seconds / 60.0), longestMinutes + 1.0);
    return juce::String (tooLong) + ": " + hoursAndMinutes (minutes) + ", at most " + hoursAndMinutes (longestMinutes)
         + " at " + kilohertz.trimCharactersAtEnd (".") + " kHz";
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
