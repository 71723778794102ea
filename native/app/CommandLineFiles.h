#pragma once

#include <juce_core/juce_core.h>

namespace sorapp
{

/**
    The files named by a process's arguments (the program's own path not included), in argument
    order, duplicates kept: everything a token names that exists, so that what is not an audio
    file (a folder, a FIFO, a device, a text file) reaches the library's file adding, which skips
    it and says so.

    Each argument is one path: nothing is split on spaces. A token starting with "-" is an option
    and is skipped, until a "--" token, after which every token is a path. A path starting with "/"
    is absolute; any other is resolved against workingDirectory ("./" and "../" resolved, "~" taken
    literally since the shell has already expanded it). A token wrapped in a pair of quotes that
    names nothing as given is tried once more without them, for launchers that quote paths. Only
    names that exist are kept (symbolic links followed); a missing path is dropped silently. A name
    need not be valid UTF-8: its bytes are kept as given; one that JUCE's strings cannot hold (see
    juceCanHoldPath) becomes an empty file, which the library counts as skipped.

    Message thread or any other; one stat() per token.
*/
juce::Array<juce::File> parseCommandLineFiles (const juce::StringArray& arguments,
                                               const juce::File& workingDirectory);

/** The arguments of main() after the program's own, each as its exact bytes (JUCE's own reading
    decodes them as UTF-8, which a file name need not be). Pure; any thread. */
juce::StringArray argumentsFromArgv (int argc, const char* const* argv);

} // namespace sorapp
