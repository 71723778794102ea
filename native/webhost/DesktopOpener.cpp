#include "DesktopOpener.h"

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <string>
#include <thread>

extern char** environ;

namespace webhost
{
namespace
{
    juce::String& openerProgram()
    {
        static juce::String program ("xdg-open");
        return program;
    }
}

void setDesktopOpenerProgram (const juce::String& program)
{
    openerProgram() = program;
}

bool openWithDesktop (const juce::String& target)
{
    std::string program = openerProgram().toStdString();
    std::string argument = target.toStdString();
    char* argv[] = { program.data(), argument.data(), nullptr };

    pid_t pid = 0;
    if (posix_spawnp (&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0)
        return false;

    // The opener may live as long as the program it starts; reap it without blocking anyone.
    std::thread ([pid] { int status = 0; waitpid (pid, &status, 0); }).detach();
    return true;
}

} // namespace webhost
