// A stand-in for the desktop's opener: writes what it was given to the file named by
// $BREVANT_FAKE_OPENER_LOG as JSON: its arguments, its open descriptors, and its blocked and
// ignored signal masks (from /proc/self/status), then exits 0.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
std::string quoted (const std::string& s)
{
    std::string out = "\"";

    for (const char c : s)
    {
        if (c == '"' || c == '\\')
            out += '\\';

        if ((unsigned char) c < 0x20)
        {
            char escaped[8];
            std::snprintf (escaped, sizeof (escaped), "\\u%04x", (unsigned char) c);
            out += escaped;
        }
        else
        {
            out += c;
        }
    }

    return out + "\"";
}

std::string statusField (const std::string& name)
{
    std::ifstream status ("/proc/self/status");
    std::string line;

    while (std::getline (status, line))
        if (line.rfind (name + ":", 0) == 0)
        {
            const auto value = line.find_first_not_of (" \t", name.size() + 1);
            return value == std::string::npos ? std::string() : line.substr (value);
        }

    return {};
}
} // namespace

int main (int argc, char** argv)
{
    // The descriptors first, before this program opens anything of its own.
    std::string fds;
    if (DIR* dir = opendir ("/proc/self/fd"))
    {
        const int own = dirfd (dir);

        while (const dirent* entry = readdir (dir))
        {
            if (entry->d_name[0] == '.' || std::atoi (entry->d_name) == own)
                continue;

            fds += (fds.empty() ? "" : ",") + std::string (entry->d_name);
        }

        closedir (dir);
    }

    std::ostringstream json;
    json << "{\"argv\":[";
    for (int i = 1; i < argc; ++i)
        json << (i > 1 ? "," : "") << quoted (argv[i]);
    json << "],\"fds\":[" << fds << "],\"sigBlk\":" << quoted (statusField ("SigBlk"))
         << ",\"sigIgn\":" << quoted (statusField ("SigIgn")) << "}\n";

    const char* log = std::getenv ("BREVANT_FAKE_OPENER_LOG");
    if (log == nullptr)
        return 1;

    const std::string temporary = std::string (log) + ".tmp";
    std::ofstream (temporary) << json.str();
    return std::rename (temporary.c_str(), log) == 0 ? 0 : 1;
}
