/*
 * Inspects Linux /proc for tests. countHelpers scans every numeric /proc entry, reads its stat
 * file, and keeps the processes whose parent is the given pid and whose command equals the helper
 * name, sorted into zombies and running processes. mappedLibrariesMatching reads the current
 * process's memory maps and returns each mapped file whose name contains any of the given
 * fragments.
 */
#include "ChildCensus.h"

#include <fstream>
#include <sstream>

namespace vst3host
{

namespace
{
    /** The kernel keeps the first 15 bytes of a command's name. */
    constexpr const char* helperCommand = "brevant-webview";

    struct Stat
    {
        juce::String command;
        char state = '?';
        int parent = 0;
    };

    /** /proc/<pid>/stat: "pid (command) state ppid ...", the command possibly holding spaces or ")". */
    std::optional<Stat> readStat (const juce::File& folder)
    {
        // The command is taken between the first '(' and the last ')', so a ')' inside the name
        // cannot cut it short.
        const auto text = readProcFile (folder.getChildFile ("stat").getFullPathName());
        const int open = text.indexOfChar ('('), close = text.lastIndexOfChar (')');

        if (open < 0 || close < open)
            return std::nullopt;

        Stat s;
        s.command = text.substring (open + 1, close);
        const auto rest = juce::StringArray::fromTokens (text.substring (close + 1).trim(), " ", "");

        // Both the state and the parent pid must be present; anything shorter is treated as
        // unreadable.
        if (rest.size() < 2 || rest[0].isEmpty())
            return std::nullopt;

        s.state = (char) rest[0][0];
        s.parent = rest[1].getIntValue();
        return s;
    }
}

juce::String readProcFile (const juce::String& path)
{
    // A file that cannot be opened, such as that of a process that has already exited, yields an
    // empty string, which readStat then rejects.
    std::ifstream in (path.toStdString());
    std::ostringstream text;
    text << in.rdbuf();
    return juce::String::fromUTF8 (text.str().c_str());
}

HelperCensus countHelpers (pid_t parent)
{
    HelperCensus census;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        // Entries such as "self" convert to 0 and are skipped.
        const auto pid = entry.getFile().getFileName().getIntValue();

        if (pid <= 0)
            continue;

        const auto stat = readStat (entry.getFile());

        if (! stat.has_value() || stat->parent != parent || stat->command != helperCommand)
            continue;

        (stat->state == 'Z' ? census.zombies : census.running).add (pid);
    }

    return census;
}

juce::StringArray mappedLibrariesMatching (const juce::StringArray& fragments)
{
    juce::StringArray lines, found;
    lines.addLines (readProcFile ("/proc/self/maps"));

    for (const auto& line : lines)
    {
        // The path starts at the line's first '/'; anonymous mappings have no '/' and yield an
        // empty path.
        const auto path = line.fromFirstOccurrenceOf ("/", true, false);
        const auto name = path.fromLastOccurrenceOf ("/", false, false);

        for (const auto& fragment : fragments)
            if (name.contains (fragment))
                found.addIfNotAlreadyThere (path);
    }

    return found;
}

} // namespace vst3host
