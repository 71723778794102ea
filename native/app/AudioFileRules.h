#pragma once

#include <juce_core/juce_core.h>

namespace sorapp
{

/*  Every rule here reads the path's bytes as the file system has them: a name need not be valid
    UTF-8 (an older disk's Latin-1 "caf\xe9.wav" is still a WAV file). What is shown to a person
    (names, titles, labels) is made valid UTF-8, each byte that is not part of a valid sequence
    shown as U+FFFD. */

/** The extension of a path: the bytes after its last dot when that dot stands after the last "/",
    ASCII letters in lower case; empty when there is none. Pure; any thread. */
juce::String extensionOf (const juce::File& file);

/** True when the extension is one the library accepts (wav, wave, aif, aiff, aifc, mp3, flac,
    m4a, mp4, aac, ogg, caf), whatever its case. Looks at the name only. Pure; any thread. */
bool isAudioFile (const juce::File& file);

/** The format label shown for a file ("WAV", "AIFF", "M4A"...); an unknown extension in upper
    case; empty without an extension. Pure; any thread. */
juce::String formatLabelFor (const juce::File& file);

/** The file name without its extension, fit to show. A name whose only dot is its first character
    (".wav") keeps its whole name. Pure; any thread. */
juce::String titleFor (const juce::File& file);

/** The file name with its extension, fit to show. Pure; any thread. */
juce::String displayNameFor (const juce::File& file);

/** bytes as valid UTF-8: valid sequences kept, every other byte as U+FFFD. Pure; any thread. */
juce::String displayText (const char* bytes, std::size_t numBytes);

/** True when JUCE's strings can hold the path's bytes: JUCE measures a string by decoding it but
    copies its bytes, and a sequence it decodes shorter than it is (an overlong encoding) makes it
    write past what it measured. A path that fails cannot be used as a juce::File. Pure; any
    thread. */
bool juceCanHoldPath (const char* bytes);

/** True only for a regular file (symbolic links followed). FIFOs, sockets, devices and
    directories are not: opening a FIFO for reading would block a worker until a writer comes.
    One stat() call; any thread. */
bool isRegularFile (const juce::File& file);

} // namespace sorapp
