#include "DesktopOpener.h"

#include "ChildReaper.h"
#include "ChildSpawn.h"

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
    SpawnRequest request;
    request.arguments = { openerProgram().toStdString(), target.toStdString() };
    request.searchPath = true;

    const auto child = spawnChild (request);

    if (! child.started())
        return false;

    // The opener may live as long as the program it starts: never killed, only reaped.
    ChildReaper::forThisModule().adopt (child.pid, std::nullopt);
    return true;
}

} // namespace webhost
