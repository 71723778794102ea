// Analyses running on several threads at once, and one stopped early from another thread.

#include "analysis/Analyze.h"
#include "analysis/FileLoudness.h"

#include "MusicLikeMaterial.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include <pthread.h>
#include <time.h>

namespace
{

void expectSameResult (const sor::AnalysisResult& a, const sor::AnalysisResult& b)
{
    EXPECT_EQ (a.lufs, b.lufs);
    EXPECT_EQ (a.lra, b.lra);
    EXPECT_EQ (a.shortTerm, b.shortTerm);
    EXPECT_EQ (a.truePeakDb, b.truePeakDb);
    EXPECT_EQ (a.blockCrestDb, b.blockCrestDb);
    EXPECT_EQ (a.stereo.correlation, b.stereo.correlation);
    EXPECT_EQ (a.goniometer, b.goniometer);
    EXPECT_EQ (a.spectrum.third, b.spectrum.third);
    EXPECT_EQ (a.waveform, b.waveform);
}

} // namespace

TEST (AnalysisConcurrency, TwoAnalysesAtOnceGiveTheSerialResults)
{
    const auto first = sortest::steppedNoiseProgramme (44100.0, 12.0, 1);
    const auto second = sortest::steppedNoiseProgramme (48000.0, 9.0, 2);
    const auto analyse = [] (const std::vector<std::vector<float>>& m, double rate)
    { return sor::analyze (sortest::pointersOf (m), m[0].size(), rate, 1600, [] (double, const char*) {}); };

    const auto expectedFirst = analyse (first, 44100.0);
    const auto expectedSecond = analyse (second, 48000.0);

    sor::AnalysisResult a, b;
    std::thread other ([&] { a = analyse (first, 44100.0); });
    b = analyse (second, 48000.0);
    other.join();

    expectSameResult (a, expectedFirst);
    expectSameResult (b, expectedSecond);
}

namespace
{

/** CPU time a thread has used, in seconds; it does not grow while the thread waits for a core, so the
    figures below count work, whatever else the machine does. */
double cpuSecondsOf (clockid_t clock)
{
    timespec t {};
    clock_gettime (clock, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

} // namespace

TEST (AnalysisConcurrency, StopsPromptlyWhenCancelledFromAnotherThread)
{
    // Long enough that the loudness pass takes tens of milliseconds (the sanitizer's slowdown makes up
    // for the shorter programme there).
#if defined(__SANITIZE_THREAD__)
    constexpr double seconds = 30.0;
#else
    constexpr double seconds = 180.0;
#endif
    const auto programme = sortest::steppedNoiseProgramme (48000.0, seconds, 3);
    const auto pointers = sortest::pointersOf (programme);
    const std::uint64_t n = programme[0].size();

    const double passStart = cpuSecondsOf (CLOCK_THREAD_CPUTIME_ID);
    ASSERT_TRUE (std::isfinite (sor::computeFileLoudness (pointers, n, 48000.0)));
    const double fullPass = cpuSecondsOf (CLOCK_THREAD_CPUTIME_ID) - passStart;

    // The cancel must land inside the loudness pass. A thread of a busy machine may wait for a core
    // for longer than the whole pass; then the attempt proves nothing and runs again.
    for (int attempt = 1;; ++attempt)
    {
        sor::CancelFlag cancel { false };
        std::atomic<bool> loudnessStarted { false }, loudnessDone { false };
        std::atomic<int> reportsAfterCancel { 0 };
        std::atomic<double> workerSecondsAtStart { 0.0 }, workerSecondsAtEnd { 0.0 };
        sor::AnalysisResult result;

        std::thread worker ([&]
        {
            result = sor::analyze (pointers, n, 48000.0, 1600,
                                   [&] (double, const char* stage)
                                   {
                                       if (cancel)
                                           ++reportsAfterCancel;
                                       if (std::string (stage) == "Integrated loudness")
                                       {
                                           workerSecondsAtStart = cpuSecondsOf (CLOCK_THREAD_CPUTIME_ID);
                                           loudnessStarted = true;
                                       }
                                       if (std::string (stage) == "Loudness over time")
                                           loudnessDone = true;
                                   },
                                   &cancel);
            workerSecondsAtEnd = cpuSecondsOf (CLOCK_THREAD_CPUTIME_ID);
        });

        // Cancel once the worker has done a tenth of the pass's work.
        clockid_t workerClock {};
        ASSERT_EQ (pthread_getcpuclockid (worker.native_handle(), &workerClock), 0);
        while (! loudnessStarted)
            std::this_thread::yield();
        while (cpuSecondsOf (workerClock) - workerSecondsAtStart < fullPass / 10 && ! loudnessDone)
            std::this_thread::yield();
        const double workerSecondsAtCancel = cpuSecondsOf (workerClock);
        cancel = true;
        const bool cancelledInsideThePass = ! loudnessDone;
        worker.join();

        if (! cancelledInsideThePass)
        {
            ASSERT_LT (attempt, 10) << "the worker finished its loudness pass before every cancel";
            continue;
        }

        // Polled only between stages, the call would run on for the rest of the pass (9/10 of its work).
        const double workAfterCancel = workerSecondsAtEnd - workerSecondsAtCancel;
        EXPECT_LT (workAfterCancel, fullPass / 3) << "full pass " << fullPass * 1e3 << " ms of CPU time";
        EXPECT_EQ (reportsAfterCancel, 0);
        EXPECT_TRUE (result.waveform.empty());
        EXPECT_EQ (result.lufs, -std::numeric_limits<double>::infinity());
        EXPECT_EQ (result.numSamples, n);
        break;
    }
}
