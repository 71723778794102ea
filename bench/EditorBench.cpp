// Times a plug-in editor in the VST3 test host on a virtual display, with the real page helper:
// from the host's call that opens the editor to the page's first frame on screen, and the host's
// call that closes it; median and worst of 20 each. The reference, measured in the same run and
// host, is a plain window of the editor's size: open to its first paint, and its close. Runs the
// test-only probe plug-in.
//
// Then a session of many editors, as a mixing session has them: BENCH_EDITORS (8) instances of each
// plug-in, their audio running, every editor opened, held 300 ms and closed, BENCH_CYCLES (4) times.
// For each plug-in the median and worst close, and where the worst closes' time went: each step of
// the page view's close, from the page trace (PageTrace.h), and the rest of the host's call (JUCE's
// wrapper and the host's window). Run it beside `stress-ng --cpu $(nproc)` to see a loaded machine.
//
// Built by default, never run by the tests; without a display it starts one of its own.

#include "HostProcess.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int runs = 20;

struct Figures
{
    double median, worst;
};

Figures figuresOf (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    const double median = n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
    return { median, values.back() };
}

void print (const char* what, Figures editor, Figures reference, double targetMs = 0.0)
{
    std::printf ("%-32s median %8.1f ms  worst %8.1f ms   (plain window: median %6.1f ms, worst %6.1f ms; %5.1fx the median)",
                 what, editor.median, editor.worst, reference.median, reference.worst,
                 reference.median > 0.0 ? editor.median / reference.median : 0.0);

    if (targetMs > 0.0)
        std::printf ("  target < %.0f ms: %s", targetMs, editor.worst < targetMs ? "met" : "NOT met");

    std::printf ("\n");
}

int fail (const char* why)
{
    std::fprintf (stderr, "editor_bench: %s\n", why);
    return 1;
}

int setting (const char* name, int fallback)
{
    const char* text = std::getenv (name);
    const int value = text != nullptr ? std::atoi (text) : 0;
    return value > 0 ? value : fallback;
}

/** One close the host timed: its call, and the page view's steps inside it (from the trace). */
struct Close
{
    double t0 = 0.0, ms = 0.0;
    std::vector<std::pair<std::string, double>> steps; // in the order they ran

    double inView() const
    {
        double sum = 0.0;
        for (const auto& [name, stepMs] : steps)
            sum += stepMs;
        return sum;
    }
};

/** Gives each close the trace's "close" line that ended within its call. */
void attachSteps (std::vector<Close>& closes, const juce::File& trace)
{
    juce::StringArray lines;
    lines.addLines (trace.loadFileAsString());

    for (const auto& line : lines)
    {
        const auto v = juce::JSON::parse (line);

        if (v["what"].toString() != "close")
            continue;

        const double t = v["t"];

        for (auto& c : closes)
        {
            if (t < c.t0 || t > c.t0 + c.ms)
                continue;

            if (auto* steps = v["steps"].getDynamicObject())
                for (const auto& p : steps->getProperties())
                    c.steps.emplace_back (p.name.toString().toStdString(), (double) p.value);
        }
    }
}

void printSession (const char* plugIn, std::vector<Close> closes, Figures window)
{
    std::vector<double> ms;
    for (const auto& c : closes)
        ms.push_back (c.ms);

    const auto f = figuresOf (ms);
    std::printf ("%-8s %3zu closes: median %8.1f ms  worst %8.1f ms   (%.1fx and %.1fx the plain window's median close)\n",
                 plugIn, closes.size(), f.median, f.worst,
                 window.median > 0.0 ? f.median / window.median : 0.0,
                 window.median > 0.0 ? f.worst / window.median : 0.0);

    // The three slowest closes, step by step.
    std::sort (closes.begin(), closes.end(), [] (const Close& a, const Close& b) { return a.ms > b.ms; });

    for (std::size_t i = 0; i < std::min<std::size_t> (3, closes.size()); ++i)
    {
        std::printf ("         %8.1f ms:", closes[i].ms);
        for (const auto& [name, stepMs] : closes[i].steps)
            std::printf ("  %s %.1f", name.c_str(), stepMs);
        std::printf ("  outside the view %.1f\n", closes[i].ms - closes[i].inView());
    }

    // Each step's worst over all closes, in the order they run.
    std::vector<std::pair<std::string, double>> worst;
    double worstOutside = 0.0;
    for (const auto& c : closes)
    {
        for (const auto& [name, stepMs] : c.steps)
        {
            auto found = std::find_if (worst.begin(), worst.end(), [&] (const auto& w) { return w.first == name; });
            if (found == worst.end())
                worst.emplace_back (name, stepMs);
            else
                found->second = std::max (found->second, stepMs);
        }
        worstOutside = std::max (worstOutside, c.ms - c.inView());
    }

    std::printf ("         worst of each step:");
    for (const auto& [name, stepMs] : worst)
        std::printf ("  %s %.1f", name.c_str(), stepMs);
    std::printf ("  outside the view %.1f ms\n", worstOutside);
}

/** The session of many editors (see the top of this file). */
int runSession (Figures window)
{
    const int perPlugIn = setting ("BENCH_EDITORS", 8);
    const int cycles = setting ("BENCH_CYCLES", 4);
    constexpr int holdMs = 300;

    const auto data = juce::File::createTempFile ("editor-bench-session");
    data.createDirectory();
    const auto trace = data.getChildFile ("trace.jsonl");
    plugtest::HostProcess host (juce::StringArray { "XDG_DATA_HOME=" + data.getFullPathName(),
                                                    "BREVANT_WEBVIEW_TRACE=" + trace.getFullPathName(),
                                                    // WebKitGTK paints nothing under the virtual display otherwise.
                                                    "WEBKIT_DISABLE_DMABUF_RENDERER=1" });

    struct Instance { const char* plugIn; juce::String id; };
    std::vector<Instance> instances;

    for (const auto& [name, bundle] : { std::pair { "Tandrel", TANDREL_BUNDLE }, std::pair { "Calden", CALDEN_BUNDLE } })
    {
        for (int i = 0; i < perPlugIn; ++i)
        {
            const auto loaded = host.send ("load \"" + juce::String (bundle) + "\"");
            if (! (bool) loaded["ok"])
                return fail ("a plug-in did not load");

            instances.push_back ({ name, loaded["id"].toString() });
            host.send ("play " + instances.back().id + " signal=noise:-18 script=1:play@0");
        }
    }

    std::map<std::string, std::vector<Close>> closes;
    constexpr int hangLimitMs = 600000;

    for (int cycle = 0; cycle < cycles; ++cycle)
    {
        for (const auto& instance : instances)
            if (! (bool) host.send ("open " + instance.id, hangLimitMs)["ok"])
                return fail ("an editor did not open");

        juce::Thread::sleep (holdMs);

        for (const auto& instance : instances)
        {
            const auto closed = host.send ("close " + instance.id, hangLimitMs);
            if (! (bool) closed["ok"])
                return fail ("an editor did not close");

            closes[instance.plugIn].push_back ({ (double) closed["t0"], (double) closed["ms"], {} });
        }
    }

    for (auto& [name, list] : closes)
        attachSteps (list, trace);

    host.send ("quit", hangLimitMs);
    data.deleteRecursively();

    std::printf ("\nA session of %d editors of each plug-in, audio running, %d open-hold-close cycles\n", perPlugIn, cycles);
    for (const auto& [name, list] : closes)
        printSession (name.c_str(), list, window);

    return 0;
}

} // namespace

int main (int argc, char** argv)
{
    if (std::getenv ("DISPLAY") == nullptr)
    {
        std::vector<char*> args { const_cast<char*> (BREVANT_RUN_WITH_XVFB) };
        for (int i = 0; i < argc; ++i)
            args.push_back (argv[i]);
        args.push_back (nullptr);
        execv (args[0], args.data());
        return fail ("could not start a virtual display");
    }

    plugtest::ProbeReport report;
    const auto data = juce::File::createTempFile ("editor-bench");
    data.createDirectory();
    plugtest::HostProcess host (juce::StringArray { report.environmentSetting(), "XDG_DATA_HOME=" + data.getFullPathName() });

    const auto loaded = host.send ("load \"" PROBE_BUNDLE "\"");
    if (! (bool) loaded["ok"])
        return fail ("the probe did not load");

    const auto id = juce::String ((int) loaded["id"]);
    std::vector<double> windowOpen, windowClose, editorOpen, editorClose;

    for (int i = 0; i < runs; ++i)
    {
        const auto w = host.send ("window");
        windowOpen.push_back (w["firstPaintMs"]);
        windowClose.push_back (w["closeMs"]);
    }

    for (int i = 0; i < runs; ++i)
    {
        const auto opened = host.send ("open " + id);
        const auto editor = report.lastEditor();

        if (! (bool) opened["ok"] || ! report.waitFor ("frame", editor, 60000))
            return fail ("the page never showed a frame");

        editorOpen.push_back ((double) report.find ("frame", editor).getFirst()["t"] - (double) opened["t0"]);
        editorClose.push_back (host.send ("close " + id)["ms"]);
    }

    host.send ("unload " + id);
    data.deleteRecursively();

    std::printf ("Plug-in editor in the VST3 test host, %d runs each\n", runs);
    print ("open to the page's first frame", figuresOf (editorOpen), figuresOf (windowOpen));
    print ("close", figuresOf (editorClose), figuresOf (windowClose), 100.0);
    std::fflush (stdout);

    return runSession (figuresOf (windowClose));
}
