#include "ChildSpawn.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace webhost
{

SpawnResult spawnChild (const SpawnRequest& request)
{
    if (request.arguments.empty())
        return { -1, EINVAL };

    // Everything from here up is closed in the child.
    int firstClosed = STDERR_FILENO + 1;

    for (const auto& mapping : request.descriptors)
    {
        if (mapping.second < 0)
            return { -1, EBADF };

        firstClosed = std::max (firstClosed, mapping.second + 1);
    }

    // A source may already sit on a target number (its own or another mapping's), and dup2 onto
    // the same number would leave close-on-exec set: copy every source above all targets first.
    std::vector<int> sources;
    const auto closeSources = [&sources] { for (const int fd : sources) ::close (fd); };

    for (const auto& mapping : request.descriptors)
    {
        const int copy = ::fcntl (mapping.first, F_DUPFD_CLOEXEC, firstClosed);

        if (copy < 0)
        {
            const int error = errno;
            closeSources();
            return { -1, error };
        }

        sources.push_back (copy);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);

    for (std::size_t i = 0; i < sources.size(); ++i)
        posix_spawn_file_actions_adddup2 (&actions, sources[i], request.descriptors[i].second);

    // Below the first closed number only the targets stay (closing one that is not open is fine).
    for (int fd = STDERR_FILENO + 1; fd < firstClosed; ++fd)
        if (std::none_of (request.descriptors.begin(), request.descriptors.end(), [fd] (const auto& m) { return m.second == fd; }))
            posix_spawn_file_actions_addclose (&actions, fd);

    posix_spawn_file_actions_addclosefrom_np (&actions, firstClosed);

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &all);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;

    for (const auto& argument : request.arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));

    argv.push_back (nullptr);

    pid_t pid = -1;
    const auto& program = request.arguments.front();
    const int result = request.searchPath ? ::posix_spawnp (&pid, program.c_str(), &actions, &attributes, argv.data(), environ)
                                          : ::posix_spawn (&pid, program.c_str(), &actions, &attributes, argv.data(), environ);

    posix_spawn_file_actions_destroy (&actions);
    posix_spawnattr_destroy (&attributes);
    closeSources();

    if (result != 0)
        return { -1, result };

    return { pid, 0 };
}

} // namespace webhost
