#include "analysis/SignalScan.h"

#include "analysis/SampleKernels.h"
#include "analysis/Waveform.h"

#include "measure/Decibels.h"
#include "measure/SampleScan.h"

#include <algorithm>
#include <cmath>

namespace sor
{

namespace
{
    constexpr double minimumBlockRms = 0.001;    // -60 dBFS: quieter blocks say nothing about crest
    constexpr float clipThreshold = 0.9995f;     // compared in single precision: 0.99949998
    constexpr std::uint64_t minimumRunLength = 3;
    constexpr std::uint64_t stretchLength = ZeroStretches::length;

    /** Runs of clipped samples in one channel, carried across stretches. */
    struct ClippingRun
    {
        std::uint64_t length = 0;

        void end (ClippingStats& stats) noexcept
        {
            if (length >= minimumRunLength)
            {
                ++stats.events;
                stats.clippedSamples += length;
            }
            length = 0;
        }

        void take (const float* x, std::size_t count, float largest, ClippingStats& stats) noexcept
        {
            if (count == 0)
                return;
            if (largest < clipThreshold)
            {
                end (stats);
                return;
            }
            for (std::size_t i = 0; i < count; ++i)
            {
                if (std::abs (x[i]) >= clipThreshold)
                    ++length;
                else if (length > 0)
                    end (stats);
            }
        }
    };

    /** The waveform column that covers a position, walked forward as the scan goes. */
    class ColumnCursor
    {
    public:
        ColumnCursor (std::uint64_t numSamples, int columns, float* out)
            : numSamples (numSamples), columns (columns), samplesPerColumn ((double) numSamples / (double) std::max (columns, 1)), out (out)
        {
            if (columns > 0)
                setColumn (0);
        }

        /** The end of the stretch that `position` starts: the current column's end, the next column's
            start when `position` lies between columns, or numSamples past the last column. */
        std::uint64_t boundaryAfter (std::uint64_t position) noexcept
        {
            while (column < columns && end <= position)
                finishColumn();
            if (column >= columns)
                return numSamples;
            return position < start ? start : end;
        }

        /** True when `position` lies in the current column. */
        bool covers (std::uint64_t position) const noexcept { return column < columns && position >= start && position < end; }

        void take (float lowest, float highest) noexcept
        {
            detail::foldRange (lowest, columnLowest, columnHighest);
            detail::foldRange (highest, columnLowest, columnHighest);
        }

        void finish() noexcept
        {
            while (column < columns)
                finishColumn();
        }

    private:
        void setColumn (int c) noexcept
        {
            column = c;
            start = waveformColumnStart (c, samplesPerColumn);
            end = std::min (waveformColumnStart (c + 1, samplesPerColumn), numSamples);
            columnLowest = columnHighest = 0.0f;
        }

        void finishColumn() noexcept
        {
            out[2 * (std::size_t) column] = columnLowest;
            out[2 * (std::size_t) column + 1] = columnHighest;
            setColumn (column + 1);
        }

        std::uint64_t numSamples;
        int columns;
        double samplesPerColumn;
        float* out;
        int column = 0;
        std::uint64_t start = 0, end = 0;
        float columnLowest = 0.0f, columnHighest = 0.0f;
    };

    float largestMagnitude (float lowest, float highest) noexcept { return std::max (highest, -lowest); }
}

bool scanSignal (const std::vector<const float*>& channels, std::uint64_t numSamples, std::uint64_t blockLength,
                 int columns, float* waveform, SignalScan& out, const CancelFlag* cancel)
{
    out = SignalScan {};
    const std::size_t numChannels = channels.size();
    out.zeros = ZeroStretches (numChannels, numSamples);

    const std::uint64_t numBlocks = blockLength > 0 ? numSamples / blockLength : 0;
    const std::uint64_t blocksEnd = numBlocks * blockLength;
    const double samplesPerBlock = (double) numChannels * (double) blockLength;
    double blockPeak = 0.0, blockEnergy = 0.0;

    std::vector<ClippingRun> runs (numChannels);
    std::vector<float> channelPeaks (numChannels, 0.0f);
    std::vector<double> channelEnergies (numChannels, 0.0);
    std::vector<unsigned char> zeroNow (numChannels, 0);
    ColumnCursor cursor (numSamples, columns, waveform);
    detail::PairSums pair;

    for (std::uint64_t stretchStart = 0; stretchStart < numSamples; stretchStart += stretchLength)
    {
        if (stretchStart % cancelPollSamples == 0)
        {
            noteBlockReached();
            if (isCancelled (cancel))
                return false;
        }

        const std::uint64_t stretchEnd = std::min (numSamples, stretchStart + stretchLength);
        const auto stretchCount = (std::size_t) (stretchEnd - stretchStart);
        for (std::size_t c = 0; c < numChannels; ++c)
        {
            zeroNow[c] = bm::isAllZero (channels[c] + stretchStart, stretchCount) ? 1 : 0;
            if (zeroNow[c] != 0)
                out.zeros.markZero (c, stretchStart / stretchLength);
        }

        // Pieces of the stretch that lie in one waveform column and one crest block.
        for (std::uint64_t position = stretchStart; position < stretchEnd;)
        {
            std::uint64_t pieceEnd = std::min (stretchEnd, cursor.boundaryAfter (position));
            if (position < blocksEnd)
                pieceEnd = std::min (pieceEnd, (position / blockLength + 1) * blockLength);
            const auto count = (std::size_t) (pieceEnd - position);
            const bool inColumn = cursor.covers (position);

            for (std::size_t c = 0; c < numChannels; ++c)
            {
                if (zeroNow[c] != 0)
                {
                    runs[c].end (out.clipping);
                    continue;
                }

                const float* x = channels[c] + position;
                const auto stats = detail::rangeStats (x, count);
                const float largest = largestMagnitude (stats.lowest, stats.highest);
                channelPeaks[c] = std::max (channelPeaks[c], largest);
                channelEnergies[c] += stats.energy;
                blockPeak = std::max (blockPeak, (double) largest);
                blockEnergy += stats.energy;
                if (inColumn)
                    cursor.take (stats.lowest, stats.highest);
                runs[c].take (x, count, largest, out.clipping);
            }

            position = pieceEnd;
            if (blockLength > 0 && position <= blocksEnd && position % blockLength == 0)
            {
                const double rms = std::sqrt (blockEnergy / samplesPerBlock);
                if (rms >= minimumBlockRms)
                    out.blockCrestDb.push_back ((float) (bm::amplitudeToDb (blockPeak) - bm::amplitudeToDb (rms)));
                blockPeak = blockEnergy = 0.0;
            }
        }

        if (numChannels >= 2 && (zeroNow[0] == 0 || zeroNow[1] == 0))
            detail::addPairSums (channels[0] + stretchStart, channels[1] + stretchStart, stretchCount, pair);
    }

    for (std::size_t c = 0; c < numChannels; ++c)
    {
        runs[c].end (out.clipping);
        out.samplePeak = std::max (out.samplePeak, (double) channelPeaks[c]);
        out.sumOfSquares += channelEnergies[c];
    }
    cursor.finish();

    const double allSamples = (double) std::max<std::size_t> (1, numChannels) * (double) numSamples;
    out.clipping.ratio = allSamples > 0.0 ? (double) out.clipping.clippedSamples / allSamples : 0.0;

    if (numChannels >= 1)
        out.stereoPeak = channelPeaks[0];
    if (numChannels >= 2)
    {
        out.stereoPeak = std::max (channelPeaks[0], channelPeaks[1]);
        out.sumLL = channelEnergies[0];
        out.sumRR = channelEnergies[1];
        out.sumLR = pair.product;
        out.sumSide = pair.side;
        out.sumMid = pair.mid;
    }

    // A NaN or infinite sample leaves its square in the sums: nothing finite adds up to that.
    out.finite = std::isfinite (out.sumOfSquares);
    return ! isCancelled (cancel);
}

} // namespace sor
