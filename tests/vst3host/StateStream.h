#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace vst3host
{

/** How a host's stream hands a plug-in its state in IComponent::setState. Hosts differ: most answer
    ISizeableStream, some do not (JUCE's own hosting), and a stream may answer a read with fewer
    bytes than asked for, as a file does. */
enum class StateStreamKind
{
    plain,      ///< IBStream only; every read answered in full
    sizeable,   ///< IBStream and ISizeableStream; every read answered in full
    pieces      ///< IBStream and ISizeableStream; every read answered with at most piecesBytes
};

/** The most a "pieces" stream hands over per read. */
inline constexpr int piecesBytes = 5;

/** "plain", "sizeable" or "pieces"; nothing for anything else. */
std::optional<StateStreamKind> parseStateStreamKind (const juce::String& word);

/** How a stream answers its reads: truly, or as a faulty host's stream may. */
enum class StreamAnswer
{
    honest,     ///< the bytes and their count
    more,       ///< each read that hands over bytes says it handed over one more than asked for
    negative,   ///< every read hands over nothing and says -1
    zeros,      ///< one piece of piecesBytes, then nothing on every read, forever
    error,      ///< one piece of piecesBytes, then a read that fails (kResultFalse, nothing handed
                ///< over); reads after it hand over the rest truly
    unset       ///< the bytes, but the count is never written
};

/** "honest", "more", "negative", "zeros", "error" or "unset"; nothing for anything else. */
std::optional<StreamAnswer> parseStreamAnswer (const juce::String& word);

} // namespace vst3host
