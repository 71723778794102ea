#include "SingleInstance.h"

#include "HandOffMessage.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace sorapp
{
namespace
{
    using Clock = std::chrono::steady_clock;

    // Time to wait between attempts while a starting instance holds the lock but is not
    // listening yet.
    constexpr int retryIntervalMs = 50;

    int remainingMs (Clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
        return left > 0 ? (int) left : 0;
    }

    bool waitFor (int fd, short events, Clock::time_point deadline)
    {
        for (;;)
        {
            pollfd p { fd, events, 0 };
            const auto result = ::poll (&p, 1, remainingMs (deadline));

            if (result > 0)
                return true;

            if (result == 0 || errno != EINTR)
                return false;
        }
    }

    bool readExactly (int fd, void* buffer, std::size_t size, Clock::time_point deadline)
    {
        auto* bytes = static_cast<char*> (buffer);

        while (size > 0)
        {
            if (! waitFor (fd, POLLIN, deadline))
                return false;

            const auto got = ::recv (fd, bytes, size, 0);

            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
                return false;

            if (got > 0)
            {
                bytes += got;
                size -= (std::size_t) got;
            }
        }

        return true;
    }

    bool writeAll (int fd, const void* buffer, std::size_t size, Clock::time_point deadline)
    {
        const auto* bytes = static_cast<const char*> (buffer);

        while (size > 0)
        {
            if (! waitFor (fd, POLLOUT, deadline))
                return false;

            const auto sent = ::send (fd, bytes, size, MSG_NOSIGNAL);

            if (sent < 0 && errno != EINTR && errno != EAGAIN)
                return false;

            if (sent > 0)
            {
                bytes += sent;
                size -= (std::size_t) sent;
            }
        }

        return true;
    }

    std::optional<sockaddr_un> addressOf (const juce::File& socketFile)
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const auto* path = socketFile.getFullPathName().toRawUTF8();

        if (std::strlen (path) >= sizeof (address.sun_path))
            return std::nullopt;

        std::strcpy (address.sun_path, path);
        return address;
    }

    /** A folder that only this user can enter: a real folder (not a link), ours, mode 0700. */
    bool isPrivateFolder (const juce::String& path)
    {
        struct stat info {};
        return ::lstat (path.toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode)
            && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
    }

    std::optional<juce::File> makePrivateFolder (const juce::String& path)
    {
        if (::mkdir (path.toRawUTF8(), 0700) != 0 && errno != EEXIST)
            return std::nullopt;

        if (! isPrivateFolder (path))
            return std::nullopt;

        return juce::File (path);
    }

    enum class SendResult { delivered, nobodyListening, failed };

    SendResult sendFiles (const sockaddr_un& address, const std::vector<std::byte>& message,
                          Clock::time_point deadline)
    {
        const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

        if (fd < 0)
            return SendResult::failed;

        if (::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
        {
            const auto error = errno;
            ::close (fd);
            return (error == ECONNREFUSED || error == ENOENT) ? SendResult::nobodyListening
                                                              : SendResult::failed;
        }

        // Committed only once acknowledged in time: without the commit the instance drops the
        // message, so a launch that gives up here and runs on its own never shares its files.
        std::byte answer {};
        const bool delivered = writeAll (fd, message.data(), message.size(), deadline)
                            && readExactly (fd, &answer, 1, deadline)
                            && answer == handoff::acknowledgement
                            && writeAll (fd, &handoff::commit, 1, deadline);
        ::close (fd);
        return delivered ? SendResult::delivered : SendResult::failed;
    }
}

struct SingleInstance::Receiver
{
    FilesHandler handler;
};

/** One peer's exchange, read as its bytes arrive (the socket never blocks). */
class SingleInstance::Connection
{
public:
    Connection (int fdIn, Clock::time_point deadlineIn) : fd (fdIn), deadline (deadlineIn) {}
    ~Connection() { ::close (fd); }

    Connection (const Connection&) = delete;
    Connection& operator= (const Connection&) = delete;

    /** Takes what has arrived. Returns true when the exchange is over: committed (then files is
        set) or broken. */
    bool readAvailable (std::optional<juce::Array<juce::File>>& files)
    {
        for (;;)
        {
            auto* target = stage == Stage::header  ? header.data()
                         : stage == Stage::payload ? payload.data()
                                                   : &answer;
            const auto size = stage == Stage::header  ? header.size()
                            : stage == Stage::payload ? payload.size()
                                                      : std::size_t { 1 };

            if (received < size)
            {
                const auto got = ::recv (fd, target + received, size - received, MSG_DONTWAIT);

                if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                    return false;

                if (got <= 0)
                    return true; // closed before the end, or failed

                received += (std::size_t) got;
                continue;
            }

            received = 0;

            switch (stage)
            {
                case Stage::header:
                {
                    const auto length = handoff::readHeader (header);

                    if (! length)
                        return true;

                    payload.resize (*length);
                    stage = Stage::payload;
                    break;
                }

                case Stage::payload:
                    decoded = handoff::decodePayload (payload.data(), payload.size());

                    if (! decoded || ::send (fd, &handoff::acknowledgement, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1)
                        return true;

                    payload = {};
                    stage = Stage::commit;
                    break;

                case Stage::commit:
                    if (answer == handoff::commit)
                        files = std::move (decoded);

                    return true;
            }
        }
    }

    const int fd;
    const Clock::time_point deadline;

private:
    enum class Stage { header, payload, commit };

    Stage stage = Stage::header;
    std::array<std::byte, handoff::headerBytes> header {};
    std::vector<std::byte> payload;
    std::byte answer {};
    std::size_t received = 0;
    std::optional<juce::Array<juce::File>> decoded;
};

std::optional<juce::File> SingleInstance::defaultFolder()
{
    if (const auto* runtime = std::getenv ("XDG_RUNTIME_DIR");
        runtime != nullptr && runtime[0] == '/' && isPrivateFolder (runtime))
        return makePrivateFolder (juce::String (runtime).trimCharactersAtEnd ("/") + "/brevant-sorlin");

    return makePrivateFolder ("/tmp/brevant-sorlin-" + juce::String ((juce::uint64) ::geteuid()));
}

SingleInstance::Claim SingleInstance::claim (const juce::File& folder, const juce::Array<juce::File>& files,
                                             int timeoutMs)
{
    const auto socketFile = folder.getChildFile ("instance.sock");
    const auto lockPath = folder.getChildFile ("instance.lock").getFullPathName();
    const auto address = addressOf (socketFile);

    if (! address)
        return {};

    int dropped = 0;
    const auto message = handoff::encode (files, &dropped);

    if (dropped > 0)
        std::fprintf (stderr, "Brevant Sorlin: %d path(s) that could not be handed over were left out.\n", dropped);

    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        const int lockFd = ::open (lockPath.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);

        if (lockFd < 0)
            return {};

        if (::flock (lockFd, LOCK_EX | LOCK_NB) == 0)
        {
            // Whatever sits at the socket's place was left by an instance that has ended: the
            // lock would still be held otherwise.
            ::unlink (socketFile.getFullPathName().toRawUTF8());
            // Non-blocking: the listener accepts until the queue is empty.
            const int listenFd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);

            if (listenFd >= 0
                && ::bind (listenFd, reinterpret_cast<const sockaddr*> (&*address), sizeof (*address)) == 0
                && ::listen (listenFd, maxConnections) == 0)
            {
                Claim result;
                result.primary.reset (new SingleInstance (lockFd, listenFd, socketFile));
                return result;
            }

            if (listenFd >= 0)
                ::close (listenFd);

            ::close (lockFd);
            return {};
        }

        ::close (lockFd);

        switch (sendFiles (*address, message, deadline))
        {
            case SendResult::delivered:       { Claim result; result.handedOff = true; return result; }
            case SendResult::failed:          return {};
            case SendResult::nobodyListening: break;
        }

        if (remainingMs (deadline) == 0)
            return {};

        std::this_thread::sleep_for (std::chrono::milliseconds (retryIntervalMs));
    }
}

SingleInstance::SingleInstance (int lockFdIn, int listenFdIn, juce::File socketFileIn)
    : lockFd (lockFdIn), listenFd (listenFdIn), socketFile (std::move (socketFileIn))
{
}

SingleInstance::~SingleInstance()
{
    if (listener.joinable())
    {
        const char stop = 1;
        [[maybe_unused]] const auto written = ::write (wakePipe[1], &stop, 1);
        listener.join();
    }

    for (const int fd : { wakePipe[0], wakePipe[1], listenFd })
        if (fd >= 0)
            ::close (fd);

    // Removed while the lock is still held, so it can never remove a successor's socket.
    ::unlink (socketFile.getFullPathName().toRawUTF8());
    ::close (lockFd);
}

void SingleInstance::startListening (FilesHandler handler, PeerCheck check)
{
    jassert (! listener.joinable());

    receiver = std::make_shared<Receiver> (Receiver { std::move (handler) });
    peerCheck = check ? std::move (check) : PeerCheck ([own = ::geteuid()] (uid_t uid) { return uid == own; });

    if (::pipe2 (wakePipe, O_CLOEXEC) != 0)
        return;

    listener = std::thread ([this] { run(); });
}

void SingleInstance::run()
{
    std::vector<std::unique_ptr<Connection>> connections;
    std::vector<pollfd> fds;

    for (;;)
    {
        // The wake pipe, the listening socket (not while every slot is taken: further peers wait
        // in its queue), then one entry per connection.
        fds.clear();
        fds.push_back ({ wakePipe[0], POLLIN, 0 });
        fds.push_back ({ (int) connections.size() < maxConnections ? listenFd : -1, POLLIN, 0 });
        auto nextDeadline = Clock::time_point::max();

        for (const auto& c : connections)
        {
            fds.push_back ({ c->fd, POLLIN, 0 });
            nextDeadline = std::min (nextDeadline, c->deadline);
        }

        const int timeout = connections.empty() ? -1 : std::max (1, remainingMs (nextDeadline));

        if (::poll (fds.data(), (nfds_t) fds.size(), timeout) < 0)
        {
            if (errno == EINTR)
                continue;

            return;
        }

        if (fds[0].revents != 0)
            return;

        const auto now = Clock::now();
        std::vector<std::unique_ptr<Connection>> open;

        for (std::size_t i = 0; i < connections.size(); ++i)
        {
            std::optional<juce::Array<juce::File>> files;
            const bool over = fds[i + 2].revents != 0 && connections[i]->readAvailable (files);

            if (files)
                deliver (std::move (*files));

            if (! over && now < connections[i]->deadline)
                open.push_back (std::move (connections[i]));
        }

        connections = std::move (open);

        if ((fds[1].revents & POLLIN) == 0)
            continue;

        while ((int) connections.size() < maxConnections)
        {
            const int fd = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);

            if (fd < 0)
                break;

            ucred peer {};
            socklen_t peerSize = sizeof (peer);

            if (::getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 || ! peerCheck (peer.uid))
            {
                ::close (fd);
                continue;
            }

            connections.push_back (std::make_unique<Connection> (fd, now + std::chrono::milliseconds (connectionDeadlineMs)));
        }
    }
}

void SingleInstance::deliver (juce::Array<juce::File> files) const
{
    std::weak_ptr<Receiver> target = receiver;
    juce::MessageManager::callAsync ([target, files = std::move (files)]
    {
        if (auto live = target.lock())
            live->handler (files);
    });
}

} // namespace sorapp
