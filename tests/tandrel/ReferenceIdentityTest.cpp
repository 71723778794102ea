// The cache knows a reference by its file: a file bounced again under the same name is decoded again,
// whichever way it is asked for (the user's load, the page's assignment, a restored project), while a
// file whose bytes did not change is kept, and one untouched is a hit at once.

#include "ProcessorTestSupport.h"

#include "support/MessagePump.h"
#include "support/juce/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>

namespace
{

constexpr double pi = 3.141592653589793;

juce::File writeSine (const juce::File& file, double rate, double seconds, double hz)
{
    return bttest::writeWav (file, rate, 2, (int) std::lround (rate * seconds),
                             [rate, hz] (int, int i) { return (float) (0.5 * std::sin (2.0 * pi * hz * i / rate)); });
}

/** The frequency of a reference's sine, from the zero crossings of its left channel. */
double sineFrequency (const bt::ReferenceBuffer& buffer)
{
    int crossings = 0;
    for (std::size_t i = 1; i < buffer.left.size(); ++i)
        crossings += (buffer.left[i - 1] < 0.0f) != (buffer.left[i] < 0.0f) ? 1 : 0;
    return crossings / 2.0 / buffer.getDurationSeconds();
}

btp::ReferenceFileStamp stampOf (const juce::File& file)
{
    const auto stamp = btp::ReferenceFileStamp::of (file);
    EXPECT_TRUE (stamp.has_value()) << file.getFullPathName();
    return stamp.value_or (btp::ReferenceFileStamp {});
}

/** The status-change time of a file, read here rather than through the code under test. */
std::int64_t changedNs (const juce::File& file)
{
    struct stat info {};
    EXPECT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
    return (std::int64_t) info.st_ctim.tv_sec * 1000000000 + info.st_ctim.tv_nsec;
}

/** Waits until a file written now gets a later status-change time than `file` has: the file system's
    clock moves in ticks of a few milliseconds, and a change within the tick of the decode would leave
    the times as they were. */
void waitForTheFileClockToPass (const juce::File& folder, const juce::File& file)
{
    const auto probe = folder.getChildFile ("clock-probe");
    const auto last = changedNs (file);
    for (int tries = 0; tries < 10000; ++tries)   // a tick is 10 ms at most
    {
        probe.replaceWithText ("tick");
        if (changedNs (probe) > last)
            return;
        juce::Thread::sleep (1);
    }
    FAIL() << "the file system's clock stood still";
}

/** Writes `bytes` into `file` itself (its inode stays), as a program that overwrites its output does. */
void overwriteInPlace (const juce::File& file, const juce::MemoryBlock& bytes)
{
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (out.setPosition (0));
    ASSERT_TRUE (out.truncate().wasOk());
    ASSERT_TRUE (out.write (bytes.getData(), bytes.getSize()));
}

/** Sets a file's modification time back to what `stamp` says, as a tool that keeps times does. */
void setModificationTime (const juce::File& file, const btp::ReferenceFileStamp& stamp)
{
    const timespec times[2] { { 0, UTIME_OMIT }, { (time_t) (stamp.modifiedNs / 1000000000), (long) (stamp.modifiedNs % 1000000000) } };
    ASSERT_EQ (::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0), 0);
}

enum class Ask { load, assign, restore };

const char* nameOf (Ask ask)
{
    switch (ask)
    {
        case Ask::load: return "the user's load";
        case Ask::assign: return "the page's assignment";
        case Ask::restore: return "a restored project";
    }
    return "";
}

/** What becomes of a cached reference asked for again. */
enum class Outcome
{
    hitAtOnce,        ///< current before the request returns, not read
    keptAfterCheck,   ///< its file's bytes checked on the pool thread, then current, not decoded
    decodedAgain
};

struct Change
{
    const char* what;
    std::function<void (const juce::File& file, const btp::ReferenceFileStamp& before, const juce::File& folder)> apply;
    Outcome outcome;
    double seconds;
    double hz;
};

class ReferenceIdentityTest : public testing::Test
{
protected:
    /** Asks `processor` for `file` as `ask` does; true when the file was current before the call
        returned. */
    static bool askFor (Ask ask, btp::BrevantTandrelProcessor& processor, const juce::File& file,
                        std::optional<btp::ReferenceInfo>& answer)
    {
        switch (ask)
        {
            case Ask::load:
                processor.loadReference (file, [&answer] (btp::ReferenceInfo info) { answer = std::move (info); });
                return answer.has_value();

            case Ask::assign:
                processor.assignReference (file.getFullPathName());
                break;

            case Ask::restore:
            {
                juce::MemoryBlock block;
                processor.getStateInformation (block);
                auto state = juce::ValueTree::readFromData (block.getData(), block.getSize());
                state.getChildWithName ("REFERENCE").setProperty ("path", file.getFullPathName(), nullptr);
                juce::MemoryOutputStream out;
                state.writeToStream (out);
                processor.setStateInformation (out.getData(), (int) out.getDataSize());
                break;
            }
        }
        return processor.getNumLoadsInFlight() == 0
            && processor.getReferenceStatus() == btp::BrevantTandrelProcessor::ReferenceStatus::ready;
    }

    bmtest::TempFolder folder;
    bttest::ReaderControl control;
};

// A 6 s 440 Hz reference is loaded; then its file changes (or not), B is cleared, and the same path is
// asked for again.
TEST_F (ReferenceIdentityTest, AFileBouncedAgainIsDecodedAgainAndAnUnchangedOneIsKept)
{
    const Change changes[] {
        { "left alone", [] (const juce::File&, const btp::ReferenceFileStamp&, const juce::File&) {},
          Outcome::hitAtOnce, 6.0, 440.0 },
        { "touched", [] (const juce::File& file, const btp::ReferenceFileStamp&, const juce::File&)
          { ASSERT_TRUE (file.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (10.0))); },
          Outcome::keptAfterCheck, 6.0, 440.0 },
        { "replaced by a copy of the same bytes", [] (const juce::File& file, const btp::ReferenceFileStamp&, const juce::File& folder)
          {
              const auto copy = folder.getChildFile ("copy.wav");
              ASSERT_TRUE (file.copyFileTo (copy));
              ASSERT_TRUE (copy.moveFileTo (file));
          },
          Outcome::keptAfterCheck, 6.0, 440.0 },
        { "bounced again: 9 s of 880 Hz at 44.1 kHz", [] (const juce::File& file, const btp::ReferenceFileStamp&, const juce::File&)
          { writeSine (file, 44100.0, 9.0, 880.0); },
          Outcome::decodedAgain, 9.0, 880.0 },
        { "bounced again at the same length and rate: 880 Hz", [] (const juce::File& file, const btp::ReferenceFileStamp&, const juce::File&)
          { writeSine (file, 48000.0, 6.0, 880.0); },
          Outcome::decodedAgain, 6.0, 880.0 },
        { "overwritten in place at the same length, its modification time set back",
          [] (const juce::File& file, const btp::ReferenceFileStamp& before, const juce::File& folder)
          {
              juce::MemoryBlock bytes;
              ASSERT_TRUE (writeSine (folder.getChildFile ("new.wav"), 48000.0, 6.0, 880.0).loadFileAsData (bytes));
              overwriteInPlace (file, bytes);
              setModificationTime (file, before);
              ASSERT_EQ (stampOf (file).inode, before.inode);
              ASSERT_EQ (stampOf (file).modifiedNs, before.modifiedNs);
          },
          Outcome::decodedAgain, 6.0, 880.0 },
    };

    for (const auto ask : { Ask::load, Ask::assign, Ask::restore })
        for (const auto& change : changes)
        {
            SCOPED_TRACE (std::string (nameOf (ask)) + ", file " + change.what);
            const auto file = writeSine (folder.child ("bounce.wav"), 48000.0, 6.0, 440.0);
            const int decodesBefore = control.decodes();
            btp::BrevantTandrelProcessor processor { control.opener() };
            processor.prepareToPlay (48000.0, 512);
            ASSERT_TRUE (bttest::loadAndWait (processor, file).ok);
            const auto first = processor.engine.getReference();

            const auto before = stampOf (file);
            waitForTheFileClockToPass (folder.get(), file);
            change.apply (file, before, folder.get());
            processor.clearReference();

            std::optional<btp::ReferenceInfo> answer;
            const bool atOnce = askFor (ask, processor, file, answer);
            EXPECT_EQ (atOnce, change.outcome == Outcome::hitAtOnce);
            bttest::settleLoads (processor);

            EXPECT_EQ (processor.getReferenceStatus(), btp::BrevantTandrelProcessor::ReferenceStatus::ready);
            EXPECT_EQ (processor.getCurrentReferencePath(), file.getFullPathName());
            EXPECT_EQ (control.decodes() - decodesBefore, change.outcome == Outcome::decodedAgain ? 2 : 1);
            const auto buffer = processor.engine.getReference();
            ASSERT_NE (buffer, nullptr);
            EXPECT_EQ (buffer == first, change.outcome != Outcome::decodedAgain);
            EXPECT_NEAR (buffer->getDurationSeconds(), change.seconds, 1.0 / 48000.0);
            EXPECT_NEAR (sineFrequency (*buffer), change.hz, 2.0);
            if (ask == Ask::load)
            {
                ASSERT_TRUE (answer.has_value());
                EXPECT_TRUE (answer->ok);
                EXPECT_EQ (answer->duration, buffer->getDurationSeconds());
            }

            // Once checked, the file is known again: the next request is a hit at once.
            processor.clearReference();
            answer.reset();
            EXPECT_TRUE (askFor (ask, processor, file, answer));
            EXPECT_EQ (processor.engine.getReference(), buffer);
        }
}

} // namespace
