#include "analysis/FileLoudness.h"

#include "analysis/AnalysisInput.h"
#include "analysis/KWeightedEnergy.h"

#include "measure/KWeighting.h"
#include "measure/IntegratedGate.h"
#include "measure/LoudnessGating.h"
#include "measure/ScopedFlushDenormals.h"
#include "measure/SlidingBlockSums.h"

#include <algorithm>
#include <limits>

namespace sor
{

namespace
{
    constexpr double noLoudness = -std::numeric_limits<double>::infinity();

    bool hasNullChannel (const std::vector<const float*>& channels)
    {
        return std::find (channels.begin(), channels.end(), nullptr) != channels.end();
    }

    /**
        One K-weighting pass over samples [0, end): the energies are added one by one in file order into
        the running sum of the current hop; every complete hop's sum goes to `hopEnergies` (when given),
        and, when `blockPowers` is given, each block of `blocks` completes from the last whole-hop sums
        and the current hop's running sum. Returns false when cancelled.
    */
    bool weighFile (const std::vector<const float*>& channels, std::uint64_t end, double sampleRate,
                    std::uint64_t hop, bm::SlidingBlockSums* blocks, std::vector<double>* hopEnergies,
                    std::vector<double>* blockPowers, const ZeroStretches* zeros, const CancelFlag* cancel)
    {
        const bm::ScopedFlushDenormals flushDenormals;
        KWeightedEnergy filter (sampleRate, channels.size(), zeros);

        // A block completes `remainder` samples into a hop (when it is not a whole number of hops).
        const std::uint64_t remainder = blocks != nullptr ? blocks->getRemainder() : 0;
        const double blockLength = blocks != nullptr ? (double) blocks->getBlockLength() : 1.0;
        std::uint64_t positionInHop = 0;
        double hopSum = 0.0;
        std::uint64_t sinceLastPoll = 0;

        for (std::uint64_t start = 0; start < end;)
        {
            if (sinceLastPoll >= cancelPollSamples)
            {
                noteBlockReached();
                if (isCancelled (cancel))
                    return false;
                sinceLastPoll = 0;
            }

            // Up to the next point where something completes, within one stretch of the zero map.
            const std::uint64_t boundary = remainder > positionInHop ? remainder : hop;
            const std::uint64_t stretchEnd = (start / ZeroStretches::length + 1) * ZeroStretches::length;
            const auto count = (std::size_t) std::min ({ boundary - positionInHop, end - start, stretchEnd - start });
            hopSum = filter.accumulate (channels, start, count, hopSum);
            positionInHop += count;
            start += count;
            sinceLastPoll += count;

            if (blocks != nullptr && positionInHop == remainder && blocks->hasWholeHops())
                blockPowers->push_back (blocks->blockSum (hopSum) / blockLength);

            if (positionInHop == hop)
            {
                if (hopEnergies != nullptr)
                    hopEnergies->push_back (hopSum);
                if (blocks != nullptr)
                {
                    blocks->addHop (hopSum);
                    if (remainder == 0 && blocks->hasWholeHops())
                        blockPowers->push_back (blocks->blockSum (0.0) / blockLength);
                }
                hopSum = 0.0;
                positionInHop = 0;
            }
        }

        return ! isCancelled (cancel);
    }

    bool canMeasure (const std::vector<const float*>& channels, double sampleRate)
    {
        return ! hasNullChannel (channels) && isUsableSampleRate (sampleRate) && bm::canMeasureLoudness (sampleRate);
    }

    /** The loudness pass: integrated loudness when `wantLoudness`, hop energies of `hop` samples when
        `wantHops`. Where a block is a whole number of hops (every rate whose 0.1 s is a whole number of
        samples) the blocks are summed from the hop energies as the gate reads them, exactly as the
        sliding sums would form them, so no block list is kept; otherwise the pass forms the blocks. */
    FileLoudnessMeasures loudnessPass (const std::vector<const float*>& channels, std::uint64_t numSamples,
                                       double sampleRate, std::uint64_t hop, bool wantLoudness, bool wantHops,
                                       const ZeroStretches* zeros, const CancelFlag* cancel)
    {
        FileLoudnessMeasures result;
        const std::uint64_t block = samplesForSeconds (0.4, sampleRate);
        wantLoudness = wantLoudness && ! channels.empty() && numSamples >= block;
        const bool blocksFromHops = wantLoudness && block % hop == 0;
        const bool keepHops = wantHops || blocksFromHops;
        const std::uint64_t numHops = numSamples / hop;

        // Samples after the end of the last complete block and the last complete hop never count, so
        // they are not filtered.
        std::uint64_t end = keepHops ? numHops * hop : 0;
        std::uint64_t numBlocks = 0;
        std::vector<double> blockPowers;
        bm::SlidingBlockSums blocks;
        if (wantLoudness)
        {
            numBlocks = (numSamples - block) / hop + 1;
            end = std::max (end, block + (numBlocks - 1) * hop);
            if (! blocksFromHops)
            {
                blockPowers.reserve ((std::size_t) numBlocks);
                blocks.configure (block, hop);
            }
        }

        if (channels.empty())
        {
            // Nothing to filter: every hop holds no energy.
            result.hopEnergies.assign (wantHops ? (std::size_t) numHops : 0, 0.0);
            return result;
        }

        if (keepHops)
            result.hopEnergies.reserve ((std::size_t) numHops);
        const bool completed = weighFile (channels, end, sampleRate, hop, wantLoudness && ! blocksFromHops ? &blocks : nullptr,
                                          keepHops ? &result.hopEnergies : nullptr, &blockPowers, zeros, cancel);
        if (! completed)
            return {};

        if (blocksFromHops)
        {
            const auto hopsPerBlock = (std::size_t) (block / hop);
            const double* energies = result.hopEnergies.data();
            const double length = (double) block;
            result.lufs = bm::gatedLoudness ((std::size_t) numBlocks, [=] (std::size_t k)
            {
                double sum = 0.0;
                for (std::size_t j = 0; j < hopsPerBlock; ++j)
                    sum += energies[k + j];
                return sum / length;
            });
        }
        else if (wantLoudness)
        {
            result.lufs = bm::computeIntegratedLoudness (blockPowers);
        }

        if (! wantHops)
            result.hopEnergies = {};
        return result;
    }
}

double computeFileLoudness (const std::vector<const float*>& channels, std::uint64_t numSamples,
                            double sampleRate, const CancelFlag* cancel)
{
    if (channels.empty() || ! canMeasure (channels, sampleRate))
        return noLoudness;
    return loudnessPass (channels, numSamples, sampleRate, samplesForSeconds (0.1, sampleRate), true, false, nullptr, cancel).lufs;
}

std::vector<double> computeHopEnergies (const std::vector<const float*>& channels, std::uint64_t numSamples,
                                        double sampleRate, std::uint64_t hop, const CancelFlag* cancel)
{
    if (hop == 0 || ! canMeasure (channels, sampleRate))
        return {};
    return loudnessPass (channels, numSamples, sampleRate, hop, false, true, nullptr, cancel).hopEnergies;
}

FileLoudnessMeasures measureFileLoudness (const std::vector<const float*>& channels, std::uint64_t numSamples,
                                          double sampleRate, const CancelFlag* cancel, const ZeroStretches* zeros)
{
    if (! canMeasure (channels, sampleRate))
        return {};
    return loudnessPass (channels, numSamples, sampleRate, samplesForSeconds (0.1, sampleRate), true, true, zeros, cancel);
}

void computeWindowLoudness (const std::vector<double>& hopEnergies, int windowHops, int stepHops,
                            std::uint64_t hop, std::vector<double>& out)
{
    out.clear();
    if (hopEnergies.empty() || windowHops < 1 || stepHops < 1 || hop == 0)
        return;

    const auto loudnessOf = [&] (std::size_t first, std::size_t count)
    {
        double sum = 0.0;
        for (std::size_t k = first; k < first + count; ++k)
            sum += hopEnergies[k];
        return bm::loudnessOfPower (sum / ((double) count * (double) hop));
    };

    const std::size_t numHops = hopEnergies.size();
    const auto window = (std::size_t) windowHops;
    const auto step = (std::size_t) stepHops;

    if (numHops < window)
    {
        out.push_back (loudnessOf (0, numHops));
        return;
    }

    out.reserve ((numHops - window) / step + 1);
    for (std::size_t start = 0; start + window <= numHops; start += step)
        out.push_back (loudnessOf (start, window));
}

double computeFileLoudnessRange (const std::vector<double>& series)
{
    // The meter's range rule serves the file too; it takes float values, which moves a value by less
    // than 1e-5 LU.
    const std::vector<float> values (series.begin(), series.end());
    return bm::computeLoudnessRange (values.data(), values.size());
}

} // namespace sor
