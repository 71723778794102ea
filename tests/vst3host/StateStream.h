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

} // namespace vst3host
