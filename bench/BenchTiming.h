#pragma once

// Timing shared by the benchmarks. The machine is usually shared with other work, so every figure is
// the CPU time of the calling thread (time the thread spends descheduled does not count), the items
// compared run in turn within each round (a slow spell of the machine touches all of them alike), and
// a figure is the median over the rounds.

#include <algorithm>
#include <cstddef>
#include <ctime>
#include <functional>
#include <vector>

namespace benchtiming
{

/** CPU time of the calling thread, in seconds. */
inline double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

inline double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

/** Per-round CPU times of each item: times[item][round]. In every round each item runs once, in the
    order given. */
inline std::vector<std::vector<double>> alternate (const std::vector<std::function<void()>>& items, int rounds)
{
    std::vector<std::vector<double>> times (items.size());
    for (int round = 0; round < rounds; ++round)
        for (std::size_t i = 0; i < items.size(); ++i)
        {
            const double start = threadSeconds();
            items[i]();
            times[i].push_back (threadSeconds() - start);
        }
    return times;
}

/** Median over the rounds of ours / reference, each round's pair measured side by side. */
inline double medianRatio (const std::vector<double>& ours, const std::vector<double>& reference)
{
    std::vector<double> ratios;
    for (std::size_t r = 0; r < ours.size() && r < reference.size(); ++r)
        ratios.push_back (ours[r] / reference[r]);
    return median (ratios);
}

} // namespace benchtiming
