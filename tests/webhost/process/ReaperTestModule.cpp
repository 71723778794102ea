// A stand-in for a plug-in module: code that hands children to its module's reaper.

#include "ChildReaper.h"

extern "C" __attribute__ ((visibility ("default"))) void brevantTestAdopt (pid_t pid, int killAfterMs)
{
    webhost::ChildReaper::forThisModule().adopt (pid, std::chrono::milliseconds (killAfterMs));
}

extern "C" __attribute__ ((visibility ("default"))) void brevantTestAdoptFinishing (pid_t pid, int killAfterMs)
{
    webhost::ChildReaper::forThisModule().adoptFinishing (pid, std::chrono::milliseconds (killAfterMs), "storage");
}
