// A stand-in for the programs the page host and the application start (the desktop's opener,
// zenity, the browser helper): reports what it was given, as a test wants to see it.
//
// BREVANT_CHILD_REPORT=<file>  writes "arg <argument>" per argument, "fd <n> <what it is>" per open
//                              descriptor (its /proc/self/fd link), "pid <n>",
//                              "sigblk <mask>" and "sigign <mask>" (hexadecimal, from
//                              /proc/self/status) to <file>, completely or not at all
// BREVANT_CHILD_PRINT=<text>   then writes text to stdout
// BREVANT_CHILD_SLEEP_MS=<n>   then sleeps n ms
// BREVANT_CHILD_EXIT=<n>       then exits with n (default 0)

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
std::string statusField (const std::string& name)
{
    std::ifstream status ("/proc/self/status");

    for (std::string line; std::getline (status, line);)
        if (line.rfind (name + ":", 0) == 0)
            return line.substr (line.find_first_not_of (" \t", name.size() + 1));

    return "?";
}

void writeReport (const std::string& path, int argc, char** argv)
{
    std::ostringstream report;

    for (int i = 0; i < argc; ++i)
        report << "arg " << argv[i] << "\n";

    // Listed before the report file is opened, so only what the child was given shows.
    if (DIR* folder = opendir ("/proc/self/fd"))
    {
        const int own = dirfd (folder);

        while (const dirent* entry = readdir (folder))
            if (entry->d_name[0] != '.' && std::atoi (entry->d_name) != own)
            {
                char target[512] {};
                const auto length = readlink ((std::string ("/proc/self/fd/") + entry->d_name).c_str(), target, sizeof (target) - 1);
                report << "fd " << entry->d_name << " " << std::string (target, length > 0 ? std::size_t (length) : 0) << "\n";
            }

        closedir (folder);
    }

    report << "pid " << getpid() << "\n"
           << "sigblk " << statusField ("SigBlk") << "\n"
           << "sigign " << statusField ("SigIgn") << "\n";

    const auto temporary = path + ".part";
    std::ofstream (temporary) << report.str();
    std::rename (temporary.c_str(), path.c_str());
}
}

int main (int argc, char** argv)
{
    if (const char* path = std::getenv ("BREVANT_CHILD_REPORT"))
        writeReport (path, argc, argv);

    if (const char* text = std::getenv ("BREVANT_CHILD_PRINT"))
    {
        std::fputs (text, stdout);
        std::fflush (stdout);
    }

    if (const char* ms = std::getenv ("BREVANT_CHILD_SLEEP_MS"))
        std::this_thread::sleep_for (std::chrono::milliseconds (std::atol (ms)));

    const char* code = std::getenv ("BREVANT_CHILD_EXIT");
    return code != nullptr ? std::atoi (code) : 0;
}
