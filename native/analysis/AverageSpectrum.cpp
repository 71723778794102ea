#include "analysis/AverageSpectrum.h"

#include "measure/Fft.h"
#include "measure/SampleScan.h"
#include "measure/ScopedFlushDenormals.h"

#include <algorithm>
#include <cassert>

namespace sor
{

void computeAverageSpectrum (const std::vector<const float*>& channels, std::uint64_t numSamples, int fftSize,
                             int hop, float* out, const CancelFlag* cancel,
                             const std::function<bool (std::uint64_t start)>& knownSilent,
                             double inputGain)
{
    assert (fftSize >= 2 && (fftSize & (fftSize - 1)) == 0);

    const auto size = (std::size_t) fftSize;
    const std::size_t numBins = size / 2;
    std::fill (out, out + numBins, 0.0f);

    const bool unusable = channels.empty() || hop < 1
                          || std::find (channels.begin(), channels.end(), nullptr) != channels.end();
    if (unusable || numSamples < size)
        return;

    const bm::ScopedFlushDenormals flushDenormals;

    bm::Fft fft (fftSize);
    std::vector<float> mono (size);
    std::vector<float> power (numBins);
    std::vector<double> sum (numBins, 0.0);
    const double numChannels = (double) channels.size();

    std::uint64_t frames = 0;
    std::uint64_t sinceLastPoll = 0;

    for (std::uint64_t start = 0; start + size <= numSamples; start += (std::uint64_t) hop)
    {
        if (sinceLastPoll >= cancelPollSamples)
        {
            noteBlockReached();
            if (isCancelled (cancel))
                return;
            sinceLastPoll = 0;
        }

        // A frame of digital silence has an all-zero spectrum: it counts as a frame but needs no
        // transform, so long silent stretches cost little. One channel is read in place.
        const float* frame = channels.front() + start;
        bool silent = knownSilent && knownSilent (start);
        if (! silent && channels.size() > 1)
        {
            for (std::size_t i = 0; i < size; ++i)
            {
                double s = 0.0;
                for (const float* channel : channels)
                    s += channel[start + i];
                mono[i] = (float) (s / numChannels * inputGain);
            }
            frame = mono.data();
        }
        else if (! silent && inputGain != 1.0)
        {
            for (std::size_t i = 0; i < size; ++i)
                mono[i] = (float) ((double) frame[i] * inputGain);
            frame = mono.data();
        }
        silent = silent || bm::isAllZero (frame, size);

        if (! silent)
        {
            fft.powerSpectrum (frame, power.data());
            for (std::size_t k = 0; k < numBins; ++k)
                sum[k] += power[k];
        }

        ++frames;
        sinceLastPoll += (std::uint64_t) hop;
    }

    if (isCancelled (cancel))
        return;

    for (std::size_t k = 0; k < numBins; ++k)
        out[k] = (float) (sum[k] / (double) frames);
}

} // namespace sor
