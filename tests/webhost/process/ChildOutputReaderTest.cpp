#include "ChildOutputReader.h"
#include "TestChildren.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace webhosttest
{
namespace
{
using webhost::ChildOutputReader;

webhost::SpawnRequest reportingChild (const std::vector<std::pair<const char*, std::string>>& environment)
{
    for (const auto& [name, value] : environment)
        ::setenv (name, value.c_str(), 1);

    webhost::SpawnRequest request;
    request.arguments = { REPORTING_CHILD };
    return request;
}

void clearEnvironment()
{
    for (const char* name : { "BREVANT_CHILD_REPORT", "BREVANT_CHILD_PRINT", "BREVANT_CHILD_SLEEP_MS", "BREVANT_CHILD_EXIT" })
        ::unsetenv (name);
}

TEST (ChildOutputReader, HandsOverEverythingTheChildWroteAndItsExitCodeOnce)
{
    TestFolder folder;
    const std::string text = "/m/a:b\nc.wav///m/d.wav\n";
    auto request = reportingChild ({ { "BREVANT_CHILD_PRINT", text }, { "BREVANT_CHILD_EXIT", "3" },
                                     { "BREVANT_CHILD_REPORT", folder.child ("report") } });
    std::mutex mutex;
    std::vector<std::pair<std::optional<int>, std::string>> results;
    auto reader = ChildOutputReader::start (request, [&] (std::optional<int> code, std::string output)
    {
        std::lock_guard lock (mutex);
        results.emplace_back (code, std::move (output));
    });
    clearEnvironment();

    ASSERT_NE (reader, nullptr);
    ASSERT_TRUE (waitUntil ([&] { std::lock_guard lock (mutex); return ! results.empty(); }, 10000));
    const auto pid = reader->getProcessId();
    reader.reset();

    ASSERT_EQ (results.size(), 1u);
    EXPECT_EQ (results[0].first, std::optional<int> (3));
    EXPECT_EQ (results[0].second, text);
    EXPECT_FALSE (isOurChild (pid));

    // Its stdout was our pipe, and nothing else of ours reached it.
    const auto report = readChildReport (folder.child ("report"));
    ASSERT_TRUE (report.has_value());
    EXPECT_EQ (report->descriptorNumbers(), (std::vector<int> { 0, 1, 2 }));
    EXPECT_EQ (report->descriptors.at (1).rfind ("pipe:", 0), 0u) << report->descriptors.at (1);
}

TEST (ChildOutputReader, DestroyedWhileTheChildRunsEndsItWithoutAnAnswer)
{
    std::atomic<int> answers { 0 };
    auto request = reportingChild ({ { "BREVANT_CHILD_SLEEP_MS", "60000" } });
    auto reader = ChildOutputReader::start (request, [&] (std::optional<int>, std::string) { ++answers; });
    clearEnvironment();
    ASSERT_NE (reader, nullptr);

    const auto pid = reader->getProcessId();
    reader.reset();

    EXPECT_FALSE (isOurChild (pid)) << "the child was left running or a zombie";
    EXPECT_EQ (answers.load(), 0);
}

// The owner may go away at the very moment the child ends and the reader hands over: whatever the
// interleaving, the answer comes at most once and never after the destructor returned. Under the
// thread sanitizer this also finds any state the two threads share without order.
TEST (ChildOutputReader, DestroyedAsTheChildEndsAnswersAtMostOnceAndNeverAfterwards)
{
    // How long one child takes to answer here, so the destructions below spread from before the
    // child starts to after its answer, on a fast machine or a loaded one.
    std::atomic<bool> answered { false };
    const auto start = std::chrono::steady_clock::now();
    auto first = ChildOutputReader::start (reportingChild ({}), [&] (std::optional<int>, std::string) { answered = true; });
    ASSERT_NE (first, nullptr);
    ASSERT_TRUE (waitUntil ([&] { return answered.load(); }, 10000));
    const auto answerTime = std::chrono::steady_clock::now() - start;
    first.reset();

    constexpr int runs = 40;

    for (int i = 0; i < runs; ++i)
    {
        std::atomic<int> answers { 0 }, lateAnswers { 0 };
        std::atomic<bool> destroyed { false };
        auto reader = ChildOutputReader::start (reportingChild ({}), [&] (std::optional<int>, std::string)
        {
            ++answers;

            if (destroyed)
                ++lateAnswers;
        });

        ASSERT_NE (reader, nullptr);
        std::this_thread::sleep_for (answerTime * 2 * i / runs);
        reader.reset();
        destroyed = true;

        EXPECT_LE (answers.load(), 1);
        EXPECT_EQ (lateAnswers.load(), 0);
    }
}

} // namespace
} // namespace webhosttest
