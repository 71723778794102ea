#include "CommandLineFiles.h"

#include "AudioFileRules.h"

#include <sys/stat.h>

#include <cstring>

namespace sorapp
{
namespace
{
    bool exists (const juce::File& file)
    {
        struct stat info {};
        return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0;
    }

    juce::File resolve (const juce::String& token, const juce::File& workingDirectory)
    {
        if (token.startsWithChar ('/'))
            return juce::File (token);

        // The "./" keeps JUCE from reading a leading "~" as a home folder: a relative POSIX name
        // such as "~take.wav" is a file in the working directory.
        return workingDirectory.getChildFile ("./" + token);
    }

    bool isQuoteChar (juce::juce_wchar c)
    {
        return c == '"' || c == '\'';
    }

    juce::String withoutWrappingQuotes (const juce::String& token)
    {
        if (token.length() >= 2 && isQuoteChar (token[0]) && isQuoteChar (token.getLastCharacter()))
            return token.substring (1, token.length() - 1);

        return {};
    }
}

juce::Array<juce::File> parseCommandLineFiles (const juce::StringArray& arguments,
                                               const juce::File& workingDirectory)
{
    juce::Array<juce::File> files;
    bool optionsEnded = false;

    for (const auto& token : arguments)
    {
        if (token.isEmpty())
            continue;

        if (! optionsEnded && token == "--")
        {
            optionsEnded = true;
            continue;
        }

        if (! optionsEnded && token.startsWithChar ('-'))
            continue;

        // A name JUCE's strings cannot hold is named by no file we could use; as an empty file it
        // is still counted among the skipped, so the user hears of it.
        if (! juceCanHoldPath (token.toRawUTF8()))
        {
            files.add (juce::File());
            continue;
        }

        auto file = resolve (token, workingDirectory);

        if (! exists (file))
        {
            const auto unquoted = withoutWrappingQuotes (token);

            if (unquoted.isEmpty())
                continue;

            file = resolve (unquoted, workingDirectory);

            if (! exists (file))
                continue;
        }

        files.add (file);
    }

    return files;
}

juce::StringArray argumentsFromArgv (int argc, const char* const* argv)
{
    juce::StringArray arguments;

    // fromUTF8 with a length copies the bytes unchanged, valid UTF-8 or not.
    for (int i = 1; i < argc && argv[i] != nullptr; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i], (int) std::strlen (argv[i])));

    return arguments;
}

} // namespace sorapp
