#include "ArdourHost.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace bardour
{

namespace fs = std::filesystem;

namespace
{
    const std::string scriptFolder = ARDOUR_SCRIPTS;

    std::string xmlEscaped (const std::string& text)
    {
        std::string out;
        for (const char c : text)
        {
            switch (c)
            {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '"': out += "&quot;"; break;
                default: out += c;
            }
        }
        return out;
    }
}

ArdourHost::ArdourHost (std::string homeFolder, const std::vector<std::string>& bundles)
    : home (std::move (homeFolder))
{
    std::set<std::string> searchPath;
    for (const auto& bundle : bundles)
    {
        searchPath.insert (fs::path (bundle).parent_path().string());
        moduleFolders.push_back ((fs::path (bundle) / "Contents").string());
    }

    std::string joined;
    for (const auto& folder : searchPath)
        joined += (joined.empty() ? "" : ":") + folder;

    fs::create_directories (home + "/config/ardour7");
    fs::create_directories (home + "/cache");
    std::ofstream config (home + "/config/ardour7/config");
    config << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ardour>\n  <Config>\n"
           << "    <Option name=\"plugin-path-vst3\" value=\"" << xmlEscaped (joined) << "\"/>\n"
           << "  </Config>\n</Ardour>\n";
    config.close();

    scanOk = true;
    for (const auto& bundle : bundles)
    {
        const auto run = runChild ({ ARDOUR_SCANNER, "-f", "-v", bundle },
                                   [this] { auto env = environment (false); env.push_back ("LD_LIBRARY_PATH=/usr/lib/ardour7"); return env; }(),
                                   home, std::chrono::seconds (120));
        scanOutput += bundle + ": " + run.describe() + "\n" + run.output;

        std::smatch match;
        static const std::regex uid ("<VST3Info uid=\"([0-9A-Fa-f]{32})\"");
        if (run.succeeded() && std::regex_search (run.output, match, uid))
            classIds.push_back (match[1].str());
        else
            scanOk = false;
    }
}

std::vector<std::string> ArdourHost::environment (bool crashStack) const
{
    std::vector<std::string> env { "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config", "XDG_CACHE_HOME=" + home + "/cache" };
    if (crashStack)
        env.push_back (std::string ("LD_PRELOAD=") + CRASH_STACK_LIBRARY);
    return env;
}

ChildResult ArdourHost::runScript (const std::string& script, const std::vector<std::string>& args,
                                   std::chrono::seconds limit) const
{
    std::vector<std::string> command { ARDOUR_LUA, scriptFolder + "/" + script, scriptFolder + "/common.lua" };
    command.insert (command.end(), args.begin(), args.end());
    return runChild (command, environment(), home, limit);
}

std::string ArdourHost::exportFault (const ChildResult& run) const
{
    if (run.signal == 0)
        return {};

    bool printed = false, ours = false, exportCode = false;
    std::istringstream in (run.output);
    for (std::string line; std::getline (in, line);)
    {
        const auto at = line.find ("brevant-crash-frame: ");
        if (at == std::string::npos)
            continue;
        printed = true;
        const auto frame = line.substr (at);
        for (const auto& folder : moduleFolders)
            ours = ours || frame.find (folder) != std::string::npos;
        // Ardour's shared libraries export their symbols, so its frames carry mangled names
        // ("_ZN6ARDOUR17PortExportChannelD2Ev", "_ZN12AudioGrapher14LoudnessReaderD1Ev").
        static const std::regex exportSymbol ("ARDOUR[0-9]+[A-Za-z]*Export|AudioGrapher");
        exportCode = exportCode || std::regex_search (frame, exportSymbol);
    }

    if (! printed || ours || ! exportCode)
        return {};
    return "ended by " + run.describe() + " in Ardour's own export code, no frame of ours on that stack";
}

ChildResult ArdourHost::runRetryingHostFaults (const std::vector<std::string>& command, std::chrono::seconds limit,
                                               bool retryHang) const
{
    constexpr int mostTries = 4;
    std::string earlier;
    auto run = runChild (command, environment(), home, limit);
    for (int tries = 1; tries < mostTries; ++tries)
    {
        const auto fault = retryHang && run.timedOut ? std::string ("hung") : exportFault (run);
        if (fault.empty())
            break;
        earlier += "NOTE: " + fs::path (command.front()).filename().string() + " " + fault + " at try "
                 + std::to_string (tries) + " (a known fault of the host) and was run again. It said:\n" + run.output + "\n";
        run = runChild (command, environment(), home, limit);
    }
    run.output = earlier + run.output;
    return run;
}

ChildResult ArdourHost::exportSession (const std::string& folder, const std::string& name, const std::string& output,
                                       std::chrono::seconds limit) const
{
    // ardour7-export now and then deadlocks at its start, with no plug-in in the session too.
    return runRetryingHostFaults ({ ARDOUR_EXPORT, "-b", "float", "-o", output, folder, name }, limit, true);
}

ChildResult ArdourHost::exportWithScript (const std::string& folder, const std::string& name, const std::string& uid,
                                          const std::string& output, double playSeconds) const
{
    return runRetryingHostFaults ({ ARDOUR_LUA, scriptFolder + "/export-session.lua", scriptFolder + "/common.lua", folder,
                                    name, uid, output, std::to_string (playSeconds) },
                                  std::chrono::seconds (180), false);
}

std::vector<std::string> reportedLines (const std::string& output, const std::string& key)
{
    std::vector<std::string> lines;
    std::istringstream in (output);
    const std::string prefix = "brevant: " + key;
    // Ardour's messages share the pipe and some are written in pieces, so a line of ours can follow
    // the first piece of one on the same line ("...midnam:1: brevant: closed").
    for (std::string line; std::getline (in, line);)
        if (const auto at = line.find (prefix); at != std::string::npos)
            lines.push_back (line.size() > at + prefix.size() ? line.substr (at + prefix.size() + 1) : std::string());
    return lines;
}

} // namespace bardour
