// Runs a fuzz target over saved inputs where libFuzzer is not available (a g++ build): each
// argument is a file or a folder of files, each file one input. Used to replay the regression
// inputs and the seed corpus in the ordinary test run; a crash or sanitizer report fails it.

#include "FuzzTarget.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace
{
int runFile (const std::filesystem::path& path)
{
    std::ifstream in (path, std::ios::binary);

    if (! in)
    {
        std::fprintf (stderr, "cannot read %s\n", path.c_str());
        return 1;
    }

    const std::vector<std::uint8_t> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput (bytes.data(), bytes.size());
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    int failures = 0, inputs = 0;

    for (int i = 1; i < argc; ++i)
    {
        const std::filesystem::path argument (argv[i]);
        std::vector<std::filesystem::path> files;

        if (std::filesystem::is_directory (argument))
        {
            for (const auto& entry : std::filesystem::directory_iterator (argument))
                if (entry.is_regular_file() && entry.path().filename() != ".gitkeep")
                    files.push_back (entry.path());

            std::sort (files.begin(), files.end());
        }
        else
        {
            files.push_back (argument);
        }

        for (const auto& file : files)
        {
            failures += runFile (file);
            ++inputs;
        }
    }

    std::printf ("%d inputs run, %d unreadable\n", inputs, failures);
    return failures == 0 ? 0 : 1;
}
