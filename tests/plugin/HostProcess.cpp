/*
 * Runs a host program as a child process joined to the test by two pipes. Each command goes out as
 * one line, and each answer comes back as one JSON line; partial reads wait in pending until a
 * newline arrives. A failed start, write, read or timeout comes back as an object with ok false
 * and an error, so callers read every answer the same way. Whether the child still runs is read
 * from /proc, not from waitpid, so kill or waitForEnd must still reap it. ProbeReport reads the
 * JSON lines the probe appends to a temporary file, and waitUntil polls any condition every 10 ms.
 */
#include "HostProcess.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

// The calling process's environment, copied below so the host starts from it.
extern char** environ;

namespace plugtest
{

namespace
{
    // Builds the same shape as a host answer, {"ok": false, "error": message}, so tests read
    // (bool) answer["ok"] whether the failure came from the host or from here.
    juce::var failure (const juce::String& message)
    {
        auto o = juce::DynamicObject::Ptr (new juce::DynamicObject());
        o->setProperty ("ok", false);
        o->setProperty ("error", message);
        return juce::var (o.get());
    }
}

HostProcess::HostProcess (const juce::StringArray& environment, const juce::String& hostProgram)
{
    // A host that died must fail the test, not end it through SIGPIPE.
    std::signal (SIGPIPE, SIG_IGN);

    // in carries commands to the child's standard input and out carries its answers back. Index 0
    // of each pipe is its read end and index 1 its write end.
    int in[2], out[2];

    // O_CLOEXEC keeps all four pipe ends out of the program after execve, except the copies dup2
    // makes on descriptors 0 and 1, which do not inherit the flag. On failure child stays -1, so
    // send and receive answer "the host did not start".
    if (pipe2 (in, O_CLOEXEC) != 0 || pipe2 (out, O_CLOEXEC) != 0)
        return;

    // The inherited variables come first, and the given "NAME=value" settings are appended after
    // them.
    std::vector<std::string> env;
    for (auto** e = environ; *e != nullptr; ++e)
        env.emplace_back (*e);
    for (const auto& e : environment)
        env.push_back (e.toStdString());

    // Built before fork, so the child only calls dup2, execve and _exit. The pointers stay valid
    // because env is not changed after this.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    const std::string program = hostProgram.toStdString();
    child = fork();

    if (child == 0)
    {
        dup2 (in[0], 0);
        dup2 (out[1], 1);
        char* argv[] = { const_cast<char*> (program.c_str()), nullptr };
        execve (program.c_str(), argv, envp.data());
        // Reached only if execve failed. The parent's next send then fails with "the host is gone"
        // or "the host ended".
        _exit (127);
    }

    // The parent closes the child's ends. Without this, its own copy of out[1] would keep read
    // from ever returning 0 after the host dies.
    close (in[0]);
    close (out[1]);
    toHost = in[1];
    fromHost = out[0];
}

HostProcess::~HostProcess()
{
    if (child > 0 && isRunning())
    {
        // A clean quit is tried first, with 20 s to answer and 10 s more to exit. kill() below
        // then reaps the child whether it has exited or still runs.
        send ("quit", 20000);
        waitUntil ([this] { return ! isRunning(); }, 10000);
    }

    kill();

    if (toHost >= 0)
        close (toHost);
    if (fromHost >= 0)
        close (fromHost);
}

juce::var HostProcess::send (const juce::String& command, int timeoutMs)
{
    if (child <= 0)
        return failure ("the host did not start");

    // Each command is one line, and the host answers each with one line.
    const auto line = command.toStdString() + "\n";

    if (write (toHost, line.data(), line.size()) != (ssize_t) line.size())
        return failure ("the host is gone");

    return receive (timeoutMs, "no answer to \"" + command + "\"");
}

juce::var HostProcess::receive (int timeoutMs)
{
    if (child <= 0)
        return failure ("the host did not start");

    return receive (timeoutMs, "no further answer");
}

juce::var HostProcess::receive (int timeoutMs, const juce::String& onTimeout)
{
    // One deadline covers all reads, so time spent in earlier polls counts against timeoutMs.
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        // A complete line already buffered, for example from a read that brought two answers, is
        // returned before any new read.
        if (const auto newline = pending.find ('\n'); newline != std::string::npos)
        {
            const auto answer = pending.substr (0, newline);
            pending.erase (0, newline + 1);
            // Only this line is consumed. Any bytes after it stay in pending for the next receive.
            return juce::JSON::parse (juce::String::fromUTF8 (answer.c_str()));
        }

        const auto left = (int) (end - juce::Time::getMillisecondCounterHiRes());

        if (left <= 0)
            return failure (onTimeout);

        pollfd p { fromHost, POLLIN, 0 };

        // A poll timeout or interruption goes round the loop again, where the deadline check ends
        // it.
        if (poll (&p, 1, left) <= 0)
            continue;

        char buffer[4096];
        const auto n = read (fromHost, buffer, sizeof (buffer));

        // A return of 0 means every writer of the pipe has closed it, which happens when the host
        // ends. A read error is treated the same way.
        if (n <= 0)
            return failure ("the host ended");

        pending.append (buffer, (size_t) n);
    }
}

void HostProcess::kill()
{
    if (child <= 0)
        return;

    ::kill (child, SIGKILL);
    // Blocks until the killed child is reaped, so no zombie is left. Setting child to -1 makes
    // later calls return at once.
    waitpid (child, nullptr, 0);
    child = -1;
}

std::optional<int> HostProcess::waitForEnd (int timeoutMs)
{
    // isRunning already reports a zombie as ended, so the waitpid below reaps it without blocking.
    if (child <= 0 || ! waitUntil ([this] { return ! isRunning(); }, timeoutMs))
        return std::nullopt;

    int status = 0;
    waitpid (child, &status, 0);
    child = -1;
    // The raw status, to be read with WIFEXITED and the like.
    return status;
}

bool HostProcess::isRunning() const
{
    return child > 0 && ! hasEnded (child);
}

//==============================================================================
ProbeReport::ProbeReport() : file (".jsonl") {}

juce::String ProbeReport::environmentSetting() const
{
    // The temporary file's full path, which the host passes on to the probe it loads.
    return "BREVANT_PROBE_REPORT=" + file.getFile().getFullPathName();
}

// Rereads the whole file on every call, so it sees whatever the host has appended since. Empty
// lines, such as the one after the last newline, are skipped.
juce::Array<juce::var> ProbeReport::lines() const
{
    juce::StringArray text;
    text.addLines (file.getFile().loadFileAsString());
    juce::Array<juce::var> parsed;

    for (const auto& t : text)
        if (t.isNotEmpty())
            parsed.add (juce::JSON::parse (t));

    return parsed;
}

// An editor of 0 matches every line whatever its editor.
juce::Array<juce::var> ProbeReport::find (const juce::String& event, int editor) const
{
    juce::Array<juce::var> found;

    for (const auto& line : lines())
        if (line["event"].toString() == event && (editor == 0 || (int) line["editor"] == editor))
            found.add (line);

    return found;
}

bool ProbeReport::waitFor (const juce::String& event, int editor, int timeoutMs) const
{
    return waitUntil ([&] { return ! find (event, editor).isEmpty(); }, timeoutMs);
}

// A line without an editor field counts as 0.
int ProbeReport::lastEditor() const
{
    int last = 0;

    for (const auto& line : lines())
        last = juce::jmax (last, (int) line["editor"]);

    return last;
}

//==============================================================================
juce::String HostFormat::loadOptions() const
{
    // juce::String (sampleRate, 0) prints no decimals, so { 48000.0, 2 } becomes "rate=48000
    // channels=2".
    return "rate=" + juce::String (sampleRate, 0) + " channels=" + juce::String (numChannels);
}

std::string HostFormat::name() const
{
    return std::to_string ((int) sampleRate) + "Hz_" + (numChannels == 1 ? "mono" : "stereo");
}

const std::vector<HostFormat>& hostFormats()
{
    // Built once, on the first call, and shared by every caller.
    static const std::vector<HostFormat> formats {
        { 44100.0, 2 }, { 48000.0, 2 }, { 96000.0, 2 },
        { 44100.0, 1 }, { 48000.0, 1 }, { 96000.0, 1 },
    };
    return formats;
}

//==============================================================================
bool waitUntil (const std::function<bool()>& done, int timeoutMs)
{
    // done() is checked before the clock, so a condition that is already true passes even with a
    // timeout of 0. A false one gets about timeoutMs of 10 ms polls.
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;

        juce::Thread::sleep (10);
    }

    return true;
}

bool hasEnded (int pid)
{
    // Files under /proc report a size of 0, so JUCE's file reading returns nothing for them.
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string text;

    // No readable stat file means there is no such process any more.
    if (! std::getline (stat, text))
        return true;

    // The state letter follows the command name's closing parenthesis. The last ")" is taken
    // because the name itself may contain one. "Z" marks a zombie, which has ended but not yet
    // been reaped.
    return juce::String (text).fromLastOccurrenceOf (")", false, false).trim().startsWith ("Z");
}

} // namespace plugtest
