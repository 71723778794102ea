// Times a plug-in editor in the VST3 test host on a virtual display, with the real page helper:
// from the host's call that opens the editor to the page's first frame on screen, and the host's
// call that closes it; median and worst of 20 each. The reference, measured in the same run and
// host, is a plain window of the editor's size: open to its first paint, and its close. Runs the
// test-only probe plug-in. Built by default, never run by the tests; without a display it starts
// one of its own.

#include "HostProcess.h"

#include <algorithm>
#include <cstdio>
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
    return 0;
}
