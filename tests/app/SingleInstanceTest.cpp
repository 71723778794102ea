#include "HandOffMessage.h"
#include "SingleInstance.h"
#include "ChildProcesses.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

namespace
{
using sorapp::SingleInstance;

/** An X display that accepts connections and never answers them: a program that opens it hangs
    there. Takes the first free display number from 2000 on (its socket's place in /tmp/.X11-unix
    is claimed by binding it, so parallel runs cannot pick the same one). */
class BlackHoleDisplay
{
public:
    BlackHoleDisplay()
    {
        ::mkdir ("/tmp/.X11-unix", 01777);

        for (int number = 2000; number < 2100 && fd < 0; ++number)
        {
            const auto path = "/tmp/.X11-unix/X" + std::to_string (number);
            if (::access (("/tmp/.X" + std::to_string (number) + "-lock").c_str(), F_OK) == 0)
                continue;

            const int candidate = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::strcpy (address.sun_path, path.c_str());

            if (::bind (candidate, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
                && ::listen (candidate, 16) == 0)
            {
                fd = candidate;
                socketPath = path;
                displayNumber = number;
            }
            else
            {
                ::close (candidate);
            }
        }
    }

    ~BlackHoleDisplay()
    {
        if (fd >= 0)
        {
            ::close (fd);
            ::unlink (socketPath.c_str());
        }
    }

    bool isOpen() const { return fd >= 0; }
    juce::String name() const { return ":" + juce::String (displayNumber); }

private:
    int fd = -1, displayNumber = -1;
    std::string socketPath;
};

/** A private runtime folder, and the files and hand-offs one test sees. */
class SingleInstanceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ::chmod (runtime.get().getFullPathName().toRawUTF8(), 0700);
        folder = runtime.child ("brevant-sorlin");
        ASSERT_EQ (::mkdir (folder.getFullPathName().toRawUTF8(), 0700), 0);
        sortest::writeWav (data.child ("a.wav"));
        data.child ("sub").createDirectory();
        sortest::writeWav (data.child ("sub/b b.wav"));
    }

    std::unique_ptr<SingleInstance> becomePrimary (SingleInstance::PeerCheck check = {})
    {
        auto claim = SingleInstance::claim (folder, {}, 500);
        EXPECT_NE (claim.primary, nullptr);

        if (claim.primary != nullptr)
            claim.primary->startListening ([this] (const juce::Array<juce::File>& files) { received.push_back (files); },
                                           std::move (check));
        return std::move (claim.primary);
    }

    /** Runs the real application as a later launch; returns its exit code. */
    std::optional<int> launchApplication (const juce::StringArray& args, const juce::File& workingFolder)
    {
        const auto pid = sortest::startProcess (sortest::applicationPath(), args, workingFolder,
                                                { "XDG_RUNTIME_DIR=" + runtime.get().getFullPathName(), "DISPLAY=" });
        return sortest::waitForExit (pid, 30000);
    }

    /** Connects as a raw peer; the socket, or -1. */
    int connectRaw() const
    {
        const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strcpy (address.sun_path, folder.getChildFile ("instance.sock").getFullPathName().toRawUTF8());

        if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
        {
            ::close (fd);
            return -1;
        }

        return fd;
    }

    sortest::TempFolder runtime, data;
    juce::File folder;
    std::vector<juce::Array<juce::File>> received;
};

TEST_F (SingleInstanceTest, ASecondLaunchHandsOverFilesResolvedInItsOwnFolder)
{
    auto primary = becomePrimary();

    // Started from data/sub, with relative names, an option and a missing file.
    EXPECT_EQ (launchApplication ({ "../a.wav", "--verbose", "b b.wav", "missing.wav" }, data.child ("sub")), 0);
    ASSERT_TRUE (sortest::pumpUntil ([&] { return ! received.empty(); }));
    EXPECT_EQ (received[0], (juce::Array<juce::File> { data.child ("a.wav"), data.child ("sub/b b.wav") }));

    // Without files the launch still ends, handing over an empty list.
    received.clear();
    EXPECT_EQ (launchApplication ({}, data.get()), 0);
    ASSERT_TRUE (sortest::pumpUntil ([&] { return ! received.empty(); }));
    EXPECT_TRUE (received[0].isEmpty());
}

TEST_F (SingleInstanceTest, AStaleSocketIsTakenOver)
{
    // What a crashed instance leaves: a socket file that nobody listens on.
    const int stale = ::socket (AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy (address.sun_path, folder.getChildFile ("instance.sock").getFullPathName().toRawUTF8());
    ASSERT_EQ (::bind (stale, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    ::close (stale);

    auto primary = becomePrimary();
    ASSERT_NE (primary, nullptr);

    auto second = SingleInstance::claim (folder, { data.child ("a.wav") }, 30000);
    EXPECT_TRUE (second.handedOff);
    ASSERT_TRUE (sortest::pumpUntil ([&] { return ! received.empty(); }));
    EXPECT_EQ (received[0], (juce::Array<juce::File> { data.child ("a.wav") }));

    // An instance that ends cleanly removes its socket and frees the slot.
    primary.reset();
    EXPECT_FALSE (folder.getChildFile ("instance.sock").exists());
    EXPECT_NE (SingleInstance::claim (folder, {}, 500).primary, nullptr);
}

TEST_F (SingleInstanceTest, AnotherUsersPeerIsRefused)
{
    const bool root = ::geteuid() == 0;
    // Without root no foreign user can be made, so the check is tried with a stricter rule.
    auto primary = root ? becomePrimary() : becomePrimary ([] (uid_t) { return false; });

    // Open the private folder up, so that only the peer check stands in the way.
    ::chmod (runtime.get().getFullPathName().toRawUTF8(), 0711);
    ::chmod (folder.getFullPathName().toRawUTF8(), 0711);
    ::chmod (primary->getSocketFile().getFullPathName().toRawUTF8(), 0777);

    const auto message = sorapp::handoff::encode ({ data.child ("a.wav") });
    const pid_t child = ::fork();

    if (child == 0)
    {
        if (root && ::setuid (65534) != 0)
            ::_exit (3);

        const int fd = connectRaw();
        if (fd < 0)
            ::_exit (2);

        [[maybe_unused]] const auto sent = ::send (fd, message.data(), message.size(), MSG_NOSIGNAL);
        char answer = 0;
        ::_exit (::recv (fd, &answer, 1, 0) == 1 ? 0 : 1);
    }

    EXPECT_EQ (sortest::waitForExit (child, 30000), 1) << "connected, but closed without acknowledgement";
    sortest::pumpFor (100);
    EXPECT_TRUE (received.empty());
}

TEST_F (SingleInstanceTest, HostilePeersCannotBlockOrFloodTheInstance)
{
    auto primary = becomePrimary();

    // A header claiming more than the cap is refused unread.
    {
        const int fd = connectRaw();
        ASSERT_GE (fd, 0);
        auto header = sorapp::handoff::encode ({});
        header[7] = std::byte { 0x7f };
        ::send (fd, header.data(), header.size(), MSG_NOSIGNAL);
        char answer = 0;
        EXPECT_EQ (::recv (fd, &answer, 1, 0), 0);
        ::close (fd);
    }

    // A peer that stops after the acknowledgement (it gave up, or never meant it) hands nothing.
    {
        const int fd = connectRaw();
        ASSERT_GE (fd, 0);
        const auto message = sorapp::handoff::encode ({ data.child ("a.wav") });
        ::send (fd, message.data(), message.size(), MSG_NOSIGNAL);
        std::byte answer {};
        EXPECT_EQ (::recv (fd, &answer, 1, 0), 1);
        EXPECT_EQ (answer, sorapp::handoff::acknowledgement);
        ::close (fd);
    }

    // Peers that connect and say nothing are served beside the others: a launch behind more of
    // them than the old one-at-a-time listener could have waited out is still taken at once.
    constexpr int idlePeers = 6;
    static_assert (idlePeers * SingleInstance::connectionDeadlineMs > 2 * 5000);
    std::vector<int> idle;
    for (int i = 0; i < idlePeers; ++i)
        idle.push_back (connectRaw());

    const auto claim = SingleInstance::claim (folder, { data.child ("sub/b b.wav") }, 30000);
    EXPECT_TRUE (claim.handedOff);

    for (const int fd : idle)
        ::close (fd);

    ASSERT_TRUE (sortest::pumpUntil ([&] { return ! received.empty(); }));
    EXPECT_EQ (received, (std::vector<juce::Array<juce::File>> { { data.child ("sub/b b.wav") } }))
        << "only the committed hand-off";
}

TEST_F (SingleInstanceTest, ALaunchThatGaveUpIsNeverTakenOverLater)
{
    // The instance holds the lock but does not listen yet (a slow start): the launch gets no
    // answer in time and runs on its own.
    auto claim = SingleInstance::claim (folder, {}, 500);
    ASSERT_NE (claim.primary, nullptr);
    const auto late = SingleInstance::claim (folder, { data.child ("a.wav") }, 300);
    EXPECT_TRUE (late.standalone());

    // Its message still waits in the socket's queue when the instance starts listening; a later
    // launch's files come after it, so once they are here the first would have been too.
    claim.primary->startListening ([this] (const juce::Array<juce::File>& files) { received.push_back (files); });
    EXPECT_TRUE (SingleInstance::claim (folder, { data.child ("sub/b b.wav") }, 30000).handedOff);
    ASSERT_TRUE (sortest::pumpUntil ([&] { return ! received.empty(); }));
    sortest::pumpFor (50);
    EXPECT_EQ (received, (std::vector<juce::Array<juce::File>> { { data.child ("sub/b b.wav") } }))
        << "the launch that opened its own window must not have its files added here too";
}

TEST_F (SingleInstanceTest, AFirstInstanceSlowToStartStillTakesALaterLaunchsFiles)
{
    // The first instance's display answers nothing, so it hangs at start-up where it opens the
    // display, before any window: as slow as a start-up gets.
    BlackHoleDisplay display;
    ASSERT_TRUE (display.isOpen());
    const auto first = sortest::startProcess (sortest::applicationPath(), { "a.wav" }, data.get(),
                                              { "XDG_RUNTIME_DIR=" + runtime.get().getFullPathName(),
                                                "DISPLAY=" + display.name() });
    ASSERT_GT (first, 0);
    ASSERT_TRUE (sortest::pumpUntil ([&] { return folder.getChildFile ("instance.sock").exists(); }));

    // A later launch is answered at once and ends: it does not open a window of its own (without a
    // display it would have ended with 1).
    EXPECT_EQ (launchApplication ({ "sub/b b.wav" }, data.get()), 0);

    ::kill (first, SIGKILL);
    sortest::waitForExit (first, 30000);
}

TEST_F (SingleInstanceTest, AnUnsafeFolderIsNotUsed)
{
    ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
    const auto old = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
    const auto fallback = juce::File ("/tmp/brevant-sorlin-" + juce::String ((int) ::geteuid()));

    ::setenv ("XDG_RUNTIME_DIR", runtime.get().getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ (SingleInstance::defaultFolder(), std::nullopt) << "group and others may enter it";

    ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
    EXPECT_EQ (SingleInstance::defaultFolder(), std::optional<juce::File> (folder));

    ::chmod (runtime.get().getFullPathName().toRawUTF8(), 0755);
    EXPECT_EQ (SingleInstance::defaultFolder(), std::optional<juce::File> (fallback))
        << "a runtime folder open to others is not trusted";

    ::setenv ("XDG_RUNTIME_DIR", old.toRawUTF8(), 1);
}
} // namespace
