// How much memory references take: what the system lets the process use (a control-group limit below
// the physical memory, read from a fake machine), and the one budget every instance's cache shares.

#include "ProcessorTestSupport.h"

#include "tandrel/AvailableMemory.h"
#include "tandrel/ReferenceMemoryBudget.h"

#include "support/MessagePump.h"
#include "support/juce/TempFolder.h"

#include <gtest/gtest.h>

#include <iostream>

namespace
{

constexpr std::uint64_t gib = std::uint64_t { 1 } << 30;
constexpr std::uint64_t mib = std::uint64_t { 1 } << 20;

/** A file of a fake machine's tree, below its root. */
struct FakeFile
{
    const char* path;
    std::string text;
};

void writeMachine (const juce::File& root, const std::vector<FakeFile>& files)
{
    for (const auto& f : files)
    {
        const auto file = root.getChildFile (juce::String (f.path).substring (1));
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText (f.text, false, false, "\n"));
    }
}

std::string meminfo (std::uint64_t total, std::uint64_t available)
{
    return "MemTotal:       " + std::to_string (total / 1024) + " kB\nMemFree:         1024 kB\nMemAvailable:   "
         + std::to_string (available / 1024) + " kB\nBuffers:          512 kB\n";
}

/** For as long as it lives, the loader reads the machine below `root`. */
class LoaderReadsMachine
{
public:
    explicit LoaderReadsMachine (const juce::File& root) { btp::readSystemMemoryBelow (root.getFullPathName().toStdString()); }
    ~LoaderReadsMachine() { btp::readSystemMemoryBelow ("/"); }
};

// A DAW run inside a 4 GB memory limit on a 64 GB machine, 1 GB of it in use: the process may use 4 GB
// and has 3 GB left, of which a load leaves the host 512 MB and the references may keep 1 GB. A 10 s
// reference loads. Without a limit the machine's own figures hold.
TEST (SystemMemory, AControlGroupLimitBoundsWhatTheProcessMayUse)
{
    struct Case
    {
        const char* what;
        std::vector<FakeFile> files;
        std::uint64_t usable, available;
    };
    const auto machine = meminfo (64 * gib, 60 * gib);
    const Case cases[] {
        { "version 2, the limit on the DAW's scope",
          { { "/proc/self/cgroup", "0::/user.slice/daw.scope\n" },
            { "/sys/fs/cgroup/user.slice/daw.scope/memory.max", std::to_string (4 * gib) + "\n" },
            { "/sys/fs/cgroup/user.slice/daw.scope/memory.current", std::to_string (gib) + "\n" },
            { "/sys/fs/cgroup/user.slice/memory.max", "max\n" },
            { "/sys/fs/cgroup/user.slice/memory.current", std::to_string (2 * gib) + "\n" } },
          4 * gib, 3 * gib },
        { "version 2, the limit on the slice above the scope",
          { { "/proc/self/cgroup", "0::/user.slice/daw.scope\n" },
            { "/sys/fs/cgroup/user.slice/daw.scope/memory.max", "max\n" },
            { "/sys/fs/cgroup/user.slice/daw.scope/memory.current", std::to_string (gib / 2) + "\n" },
            { "/sys/fs/cgroup/user.slice/memory.max", std::to_string (4 * gib) + "\n" },
            { "/sys/fs/cgroup/user.slice/memory.current", std::to_string (gib) + "\n" } },
          4 * gib, 3 * gib },
        { "version 1 beside version 2, the limit on the memory controller's group",
          { { "/proc/self/cgroup", "12:pids:/daw\n4:memory:/daw\n1:name=systemd:/daw\n0::/daw\n" },
            { "/sys/fs/cgroup/memory/daw/memory.limit_in_bytes", std::to_string (4 * gib) + "\n" },
            { "/sys/fs/cgroup/memory/daw/memory.usage_in_bytes", std::to_string (gib) + "\n" },
            { "/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n" },
            { "/sys/fs/cgroup/memory/memory.usage_in_bytes", std::to_string (20 * gib) + "\n" } },
          4 * gib, 3 * gib },
        { "no limit",
          { { "/proc/self/cgroup", "0::/user.slice/daw.scope\n" },
            { "/sys/fs/cgroup/user.slice/daw.scope/memory.max", "max\n" },
            { "/sys/fs/cgroup/user.slice/daw.scope/memory.current", std::to_string (gib) + "\n" } },
          64 * gib, 60 * gib },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        bmtest::TempFolder root;
        auto files = c.files;
        files.push_back ({ "/proc/meminfo", machine });
        writeMachine (root.get(), files);

        const btp::SystemMemory system (root.get().getFullPathName().toStdString());
        EXPECT_EQ (system.physicalBytes(), 64 * gib);
        EXPECT_EQ (system.usableBytes(), c.usable);
        EXPECT_EQ (system.availableBytes(), c.available);

        const LoaderReadsMachine loaderReads (root.get());
        EXPECT_EQ (btp::ReferenceMemoryBudget::limitForProcess(), c.usable / 4);

        bmtest::TempFolder folder;
        btp::BrevantTandrelProcessor processor;
        processor.prepareToPlay (48000.0, 512);
        const auto info = bttest::loadAndWait (processor, bttest::writeWav (folder.child ("ten-seconds.wav"), 48000.0, 2,
                                                                            480000, bttest::noiseSample));
        EXPECT_TRUE (info.ok) << info.error;
        EXPECT_EQ (info.duration, 10.0);
    }
}

/** Bytes of the references the instances' caches hold together. */
std::uint64_t heldBytes (const std::vector<std::unique_ptr<btp::BrevantTandrelProcessor>>& instances)
{
    std::uint64_t total = 0;
    for (const auto& instance : instances)
        for (const auto& [path, buffer] : instance->getReferenceCache())
            total += btp::ReferenceMemoryBudget::bytesOf (*buffer);
    return total;
}

class ReferenceMemoryBudgetTest : public testing::Test
{
protected:
    static constexpr int frames = 48000;
    static constexpr std::uint64_t oneReference = 2 * frames * sizeof (float);

    /** `count` instances sharing a budget of `limitBytes`, prepared at 48 kHz. */
    void makeInstances (int count, std::uint64_t limitBytes)
    {
        budget.emplace (limitBytes);
        for (int i = 0; i < count; ++i)
        {
            instances.push_back (std::make_unique<btp::BrevantTandrelProcessor> (control.opener(), *budget));
            instances.back()->prepareToPlay (48000.0, 512);
        }
    }

    juce::File write (const juce::String& name) const
    {
        return bttest::writeWav (folder.child (name), 48000.0, 2, frames, bttest::noiseSample);
    }

    bmtest::TempFolder folder;
    bttest::ReaderControl control;
    std::optional<btp::ReferenceMemoryBudget> budget;
    std::vector<std::unique_ptr<btp::BrevantTandrelProcessor>> instances;   // go before the budget
};

// Four instances each try four references in turn: together they keep their current references and, in
// what is left of the one budget, those used last, whichever instance used them. An instance that goes
// away takes its references out of the budget.
TEST_F (ReferenceMemoryBudgetTest, FourInstancesStayWithinTheOneBudget)
{
    makeInstances (4, oneReference * 13 / 2);   // the four current references and two more

    std::uint64_t most = 0;
    for (int round = 0; round < 4; ++round)
        for (int i = 0; i < 4; ++i)
        {
            SCOPED_TRACE ("instance " + std::to_string (i) + ", round " + std::to_string (round));
            const auto file = write ("i" + juce::String (i) + "-r" + juce::String (round) + ".wav");
            ASSERT_TRUE (bttest::loadAndWait (*instances[(std::size_t) i], file).ok);
            most = std::max (most, heldBytes (instances));
            EXPECT_LE (heldBytes (instances), budget->getLimitBytes());
            EXPECT_EQ (heldBytes (instances), budget->getKeptBytes());
            for (const auto& instance : instances)
            {
                if (const auto path = instance->getCurrentReferencePath(); path.isNotEmpty())
                {
                    EXPECT_EQ (instance->getReferenceCache().count (path), 1u) << "a reference in use was let go";
                }
            }
        }
    std::cout << "four instances held at most " << most << " bytes of references, under a budget of "
              << budget->getLimitBytes() << " (" << oneReference << " per reference)\n";

    // The previous references of instances 2 and 3 were used last: instances 0 and 1 keep only their own.
    std::vector<std::size_t> kept;
    for (const auto& instance : instances)
        kept.push_back (instance->getReferenceCache().size());
    EXPECT_EQ (kept, (std::vector<std::size_t> { 1, 1, 2, 2 }));

    instances.erase (instances.begin() + 3);
    EXPECT_EQ (budget->getKeptBytes(), heldBytes (instances));
    EXPECT_EQ (budget->getKeptBytes(), 4 * oneReference);
}

// Within one instance, the least recently used go first; one let go loads again when asked for, and a
// reference asked for is never let go.
TEST_F (ReferenceMemoryBudgetTest, LeastRecentlyUsedGoFirst)
{
    makeInstances (1, oneReference * 7 / 2);   // the current one and two more
    auto& processor = *instances.front();

    juce::StringArray paths;
    for (const char* name : { "a.wav", "b.wav", "c.wav", "d.wav" })
        paths.add (write (name).getFullPathName());

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (bttest::loadAndWait (processor, juce::File (paths[i])).ok);
    EXPECT_EQ (processor.getReferenceCache().size(), 3u);

    processor.assignReference (paths[0]);   // a is used again: b is now the oldest
    ASSERT_TRUE (bttest::loadAndWait (processor, juce::File (paths[3])).ok);
    juce::StringArray kept;
    for (const auto& [path, buffer] : processor.getReferenceCache())
        kept.add (path);
    EXPECT_EQ (kept.joinIntoString ("|"), paths[0] + "|" + paths[2] + "|" + paths[3]);
    EXPECT_EQ (control.decodes(), 4);

    processor.assignReference (paths[1]);
    EXPECT_EQ (processor.getReferenceStatus(), btp::BrevantTandrelProcessor::ReferenceStatus::loading);
    bttest::settleLoads (processor);
    EXPECT_EQ (control.decodes(), 5);
    EXPECT_EQ (processor.getCurrentReferencePath(), paths[1]);
    EXPECT_LE (processor.getReferenceCache().size(), 3u);
    EXPECT_LE (budget->getKeptBytes(), budget->getLimitBytes());
}

// Memory runs short for another reason than the references (the host's own use): a load that would be
// refused lets go of the references nobody plays, of every instance, and is tried again. Here the
// machine's available memory grows back when the second try opens the file, as it does once they are
// freed.
TEST_F (ReferenceMemoryBudgetTest, ALoadShortOfMemoryFirstLetsGoOfEveryInstancesIdleReferences)
{
    bmtest::TempFolder root;
    const std::vector<FakeFile> limit {
        { "/proc/self/cgroup", "0::/daw.scope\n" },
        { "/sys/fs/cgroup/daw.scope/memory.max", std::to_string (4 * gib) + "\n" },
        { "/sys/fs/cgroup/daw.scope/memory.current", std::to_string (gib) + "\n" },
    };
    writeMachine (root.get(), limit);
    writeMachine (root.get(), { { "/proc/meminfo", meminfo (64 * gib, 60 * gib) } });
    const LoaderReadsMachine loaderReads (root.get());

    makeInstances (1, gib);
    auto& other = *instances.front();
    for (const char* name : { "a.wav", "b.wav", "c.wav" })
        ASSERT_TRUE (bttest::loadAndWait (other, write (name)).ok);
    ASSERT_EQ (other.getReferenceCache().size(), 3u);

    // 4 MB left beyond the host's 512 MB: too little for any load.
    writeMachine (root.get(), { { "/proc/meminfo", meminfo (64 * gib, 516 * mib) } });
    std::atomic<int> opened { 0 };
    const auto rootFolder = root.get();
    const btp::ReaderOpener opener = [&opened, rootFolder] (const juce::File& file, const std::atomic<bool>& stop)
    {
        if (++opened == 2)
            writeMachine (rootFolder, { { "/proc/meminfo", meminfo (64 * gib, 3 * gib) } });
        return btp::openWithProjectFormats (file, stop);
    };
    btp::BrevantTandrelProcessor loading (opener, *budget);
    loading.prepareToPlay (48000.0, 512);
    const auto info = bttest::loadAndWait (loading, write ("new.wav"));

    EXPECT_TRUE (info.ok) << info.error;
    EXPECT_EQ (opened.load(), 2);
    ASSERT_EQ (other.getReferenceCache().size(), 1u);
    EXPECT_EQ (other.getReferenceCache().begin()->first, other.getCurrentReferencePath());
    EXPECT_NE (other.engine.getReference(), nullptr);
    EXPECT_EQ (budget->getKeptBytes(), 2 * oneReference);
}

} // namespace
