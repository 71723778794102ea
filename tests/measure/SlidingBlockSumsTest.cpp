// Overlapping block sums formed from running hop sums, against blocks summed directly.

#include "measure/SlidingBlockSums.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

namespace
{

/** Block sums added directly from the per-sample energies: blocks start every hop, complete only. */
std::vector<double> directBlocks (const std::vector<double>& e, std::size_t block, std::size_t hop)
{
    std::vector<double> blocks;
    for (std::size_t s = 0; s + block <= e.size(); s += hop)
    {
        double sum = 0.0;
        for (std::size_t i = s; i < s + block; ++i)
            sum += e[i];
        blocks.push_back (sum);
    }
    return blocks;
}

} // namespace

TEST (SlidingBlockSums, GiveTheDirectlySummedBlocksWhateverTheChunking)
{
    std::mt19937 random (17);
    std::uniform_real_distribution<double> energy (0.0, 1.0);
    std::vector<double> e (20011);
    for (auto& x : e)
        x = energy (random);

    // (block, hop): whole hops (48 kHz-like), a remainder (44105 Hz: 17642 = 3 * 4411 + 4409), tiny rates.
    const std::pair<std::size_t, std::size_t> shapes[] = { { 400, 100 }, { 17642, 4411 }, { 10, 3 }, { 2, 1 },
                                                           { 3, 1 }, { 7, 7 }, { 999, 250 } };
    for (const auto& [block, hop] : shapes)
    {
        SCOPED_TRACE (testing::Message() << block << "/" << hop);
        const auto expected = directBlocks (e, block, hop);

        std::vector<double> blocks;
        bm::SlidingBlockSums sums;
        sums.configure (block, hop);
        std::uniform_int_distribution<std::size_t> chunk (0, 5000);
        for (std::size_t fed = 0; fed < e.size();)
        {
            const std::size_t count = std::min (chunk (random), e.size() - fed);
            sums.push (e.data() + fed, count, [&] (double sum) { blocks.push_back (sum); });
            fed += count;
        }

        ASSERT_EQ (blocks.size(), expected.size());
        for (std::size_t k = 0; k < blocks.size(); ++k)
            ASSERT_NEAR (blocks[k], expected[k], 1e-12 * expected[k] + 1e-15) << k;

        // Cut differently, the same stream gives the same sums bit for bit.
        std::vector<double> whole;
        sums.configure (block, hop);
        sums.push (e.data(), e.size(), [&] (double sum) { whole.push_back (sum); });
        EXPECT_EQ (whole, blocks);
    }
}
