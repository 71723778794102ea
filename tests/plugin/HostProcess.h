#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace plugtest
{

/**
    The VST3 test host (brevant-vst3-host) running as a child of the test, as a digital audio
    workstation runs: commands go to its standard input, each answer is one JSON line on its
    standard output (tests/vst3host/HostSession.h). It inherits this process's environment and
    display, plus the given "NAME=value" settings.
*/
class HostProcess
{
public:
    explicit HostProcess (const juce::StringArray& environment = {}, const juce::String& program = BREVANT_VST3_HOST);
    /** Asks the host to quit, waits a little, then kills it if it is still there. */
    ~HostProcess();

    /** Sends one command and waits for its answer (ceiling timeoutMs, for a hang); on a timeout or
        an ended host, an object with ok false and the reason. */
    juce::var send (const juce::String& command, int timeoutMs = 60000);

    /** Waits for one more answer line without sending anything (a command that answers twice). */
    juce::var receive (int timeoutMs = 60000);

    /** Waits until the host has ended (ceiling timeoutMs, for a hang) and reaps it: its status as
        waitpid gives it, or nothing when it still runs. */
    std::optional<int> waitForEnd (int timeoutMs);

    pid_t pid() const noexcept { return child; }

    /** Kills the host with SIGKILL and reaps it. */
    void kill();

    /** Whether the host process still runs (not ended, not a zombie). */
    bool isRunning() const;

private:
    juce::var receive (int timeoutMs, const juce::String& onTimeout);

    pid_t child = -1;
    int toHost = -1, fromHost = -1;
    std::string pending;
};

/** The probe report lines (ProbeReport.h of the probe), read from the file the host was given. */
class ProbeReport
{
public:
    ProbeReport();

    /** "BREVANT_PROBE_REPORT=<file>" for the host's environment. */
    juce::String environmentSetting() const;

    /** Every line so far, parsed. */
    juce::Array<juce::var> lines() const;

    /** Lines with this event (and, when given, this editor number). */
    juce::Array<juce::var> find (const juce::String& event, int editor = 0) const;

    /** Waits until a line with event exists (for editor, when given); ceiling timeoutMs. */
    bool waitFor (const juce::String& event, int editor = 0, int timeoutMs = 60000) const;

    /** The highest editor number reported so far (0 when none). */
    int lastEditor() const;

private:
    juce::TemporaryFile file;
};

/** A sample rate and bus layout to load a plug-in with (the host's "rate" and "channels"). */
struct HostFormat
{
    double sampleRate;
    int numChannels;

    /** The host's load options for it: "rate=44100 channels=1". */
    juce::String loadOptions() const;
    /** A name for a test case: "44100Hz_mono". */
    std::string name() const;
};

/** For GoogleTest's messages: the name. */
inline void PrintTo (const HostFormat& format, std::ostream* out) { *out << format.name(); }

/** What hosts run plug-ins at: 44.1, 48 and 96 kHz, each in stereo and mono. */
const std::vector<HostFormat>& hostFormats();

/** Waits until done() or the ceiling passes; returns done(). Polls every 10 ms. */
bool waitUntil (const std::function<bool()>& done, int timeoutMs);

/** For failure messages: a host answer as one line of JSON. */
inline std::string text (const juce::var& v) { return juce::JSON::toString (v, true).toStdString(); }

/** A path in double quotes, as the host's command lines take it. */
inline juce::String quoted (const juce::String& path) { return "\"" + path + "\""; }

/** Whether process pid has ended (gone, or a zombie nobody reaped). */
bool hasEnded (int pid);

} // namespace plugtest
