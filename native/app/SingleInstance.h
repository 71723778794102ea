#pragma once

#include <juce_events/juce_events.h>

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace sorapp
{

/**
    Keeps one instance of the application per user and hands a later launch's files to it.

    The first process takes an exclusive lock on "instance.lock" in a private per-user folder and
    listens on the Unix socket "instance.sock" beside it. A later process finds the lock taken,
    connects, sends its files (absolute paths, resolved in its own working folder; see
    HandOffMessage.h), waits for the acknowledgement, commits and ends. The lock dies with its
    process, so a socket left behind by a crash is simply replaced by the next first process.

    The listener runs on a thread of its own from startListening() on, whatever the message thread
    is doing, and serves every connection independently: each has its own short deadline, so peers
    that connect and say nothing delay no other launch. Only peers of the same user (checked with
    SO_PEERCRED) are heard; messages are size-capped.
*/
class SingleInstance
{
public:
    /** Called on the message thread with the files of one hand-off (possibly none). */
    using FilesHandler = std::function<void (const juce::Array<juce::File>&)>;

    /** Decides whether a connecting peer's user id may hand files over. Listener thread. */
    using PeerCheck = std::function<bool (uid_t)>;

    /** Result of claim(): exactly one of the three. */
    struct Claim
    {
        std::unique_ptr<SingleInstance> primary; ///< this process is the instance; start listening
        bool handedOff = false;                  ///< another instance took the files: end this process
        /** Neither: the folder is unusable or the instance never answered. Run on alone. */
        bool standalone() const noexcept         { return primary == nullptr && ! handedOff; }
    };

    /** The per-user folder: "brevant-sorlin" under $XDG_RUNTIME_DIR when that is a private folder
        of this user, else "/tmp/brevant-sorlin-<uid>". Created with mode 0700 when missing; no
        value when it is not a folder owned by this user and closed to others (or a symbolic link).
        Any thread; touches the file system. */
    static std::optional<juce::File> defaultFolder();

    /** Becomes the instance, or hands the files to the one that runs, retrying until timeoutMs
        while a starting instance has the lock but is not listening yet. Blocks the calling thread
        for at most about timeoutMs. handedOff means the running instance acknowledged the files
        and was told to take them; otherwise it never takes them. folder must be private to this
        user (see defaultFolder). */
    static Claim claim (const juce::File& folder, const juce::Array<juce::File>& files, int timeoutMs = 3000);

    /** Starts the listener thread. Hand-offs reach handler on the message thread, in the order
        they were committed; those arriving after this object is destroyed are dropped. peerCheck
        defaults to "same user as this process". Call once, on the message thread, as early as
        possible: launches wait for the acknowledgement only a few seconds. */
    void startListening (FilesHandler handler, PeerCheck peerCheck = {});

    /** The socket this instance listens on. */
    const juce::File& getSocketFile() const noexcept { return socketFile; }

    /** How long one peer may take over its whole exchange, in milliseconds. */
    static constexpr int connectionDeadlineMs = 2000;

    /** Connections served at once; more wait in the socket's queue until one ends. */
    static constexpr int maxConnections = 32;

    /** Stops the listener (joins its thread), removes the socket and releases the lock. */
    ~SingleInstance();

    SingleInstance (const SingleInstance&) = delete;
    SingleInstance& operator= (const SingleInstance&) = delete;

private:
    struct Receiver;
    class Connection;

    SingleInstance (int lockFd, int listenFd, juce::File socketFile);
    void run();
    void deliver (juce::Array<juce::File> files) const;

    int lockFd = -1, listenFd = -1;
    int wakePipe[2] { -1, -1 };
    juce::File socketFile;
    PeerCheck peerCheck;
    std::shared_ptr<Receiver> receiver;
    std::thread listener;
};

} // namespace sorapp
