#include "measure/MeasurementEngine.h"

#include "measure/ScopedFlushDenormals.h"
#include "measure/TruePeak.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace bm
{

namespace
{
    constexpr double defaultSampleRate = 48000.0;
    // Far above any host's rate, and low enough that every sample count derived from it stays in int
    // range. There is no lower bound: below the K-weighting's stable range only the loudness is left
    // out, and the other measures work at any positive rate.
    constexpr double highestSampleRate = 768000.0;

    constexpr int momentaryBlocks = 4;    // 400 ms of 100 ms blocks
    constexpr int shortTermBlocks = 30;   // 3 s of 100 ms blocks

    std::unique_ptr<std::atomic<float>[]> makeCells (std::size_t count)
    {
        auto cells = std::make_unique<std::atomic<float>[]> (count);
        for (std::size_t i = 0; i < count; ++i)
            cells[i].store (0.0f, std::memory_order_relaxed);
        return cells;
    }

    void clearCells (std::atomic<float>* cells, std::size_t count) noexcept
    {
        for (std::size_t i = 0; i < count; ++i)
            cells[i].store (0.0f, std::memory_order_relaxed);
    }

    /** Raises `target` to `value` when it is larger. The display side exchanges the per-frame peaks
        to 0 concurrently, so a plain store could lose a peak that arrived in between. */
    void raiseTo (std::atomic<float>& target, float value) noexcept
    {
        float current = target.load();
        while (value > current && ! target.compare_exchange_weak (current, value))
        {
        }
    }

    float sanitise (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }

    float largestMagnitude (const float* samples, int count) noexcept
    {
        float peak = 0.0f;
        for (int i = 0; i < count; ++i)
            peak = std::max (peak, std::abs (samples[i]));
        return peak;
    }
}

MeasurementEngine::MeasurementEngine()
    : ringLeft (makeCells (ringLength)),
      ringRight (makeCells (ringLength)),
      ringMid (makeCells (ringLength)),
      truePeakChannels (1, nullptr),
      history (makeCells (historyCapacity)),
      fft (fftSize),
      fftInput ((std::size_t) fftSize, 0.0f),
      fftPower ((std::size_t) fftSize / 2, 0.0f),
      stereoLeft ((std::size_t) ringLength, 0.0f),
      stereoRight ((std::size_t) ringLength, 0.0f),
      spectrumSmoothed ((std::size_t) logSpectrumPoints, 0.0f),
      spectrumAveraged ((std::size_t) logSpectrumPoints, 0.0f),
      bandsSmoothed ((std::size_t) thirdOctaveBands, 0.0f),
      displayChannel (1, nullptr)
{
    goniometerPoints.reserve (2 * MeasurementFrame::maxGoniometerPoints);

    // Allocates the integrator's histogram (and a 48 kHz window) and the range's here, so that prepare()
    // and the audio thread never allocate.
    integrator.prepare (defaultSampleRate, 2);
    rangeHistogram.allocate();
}

MeasurementEngine::~MeasurementEngine() = default;

void MeasurementEngine::prepare (double rate, int, int channelCount)
{
    // Odd while preparing: a display frame that starts meanwhile shows nothing, and one that overlaps
    // finds the generation changed when it ends and discards what it read (any prepared value it read
    // was stored after the odd generation, so the generation it reads last cannot be the old one).
    // The final even value is released after every write below.
    const std::uint64_t previous = preparedGeneration.load (std::memory_order_relaxed);
    const std::uint64_t settled = previous + (previous & 1);
    preparedGeneration.store (settled + 1);

    const double usedRate = (rate > 0.0 && std::isfinite (rate)) ? std::min (rate, highestSampleRate) : defaultSampleRate;
    sampleRate.store (usedRate);
    numChannels.store (std::clamp (channelCount, 1, 2));

    clearCells (ringLeft.get(), ringLength);
    clearCells (ringRight.get(), ringLength);
    clearCells (ringMid.get(), ringLength);
    writePosition.store (0, std::memory_order_release);
    truePeakChannels[0] = nullptr;

    loudnessMeasurable = canMeasureLoudness (usedRate);
    designKWeighting (usedRate, shelf, highPass);
    blockLength = loudnessMeasurable ? (int) std::lround (0.1 * usedRate) : 0;
    integrator.prepare (usedRate, 2);
    clearCells (history.get(), historyCapacity);

    const std::uint64_t requested = resetsRequested.load();
    reset();
    resetsServed.store (requested);

    preparedGeneration.store (settled + 2, std::memory_order_release);
}

void MeasurementEngine::reset() noexcept
{
    filters.fill (KWeightingChannel {});
    blockSampleCount = 0;
    blockSum = 0.0;
    blockRing.fill (0.0);
    blockRingIndex = 0;
    blockRingCount = 0;

    momentary.store (MeasurementFrame::noValue);
    shortTerm.store (MeasurementFrame::noValue);
    maxMomentary.store (MeasurementFrame::noValue);
    maxShortTerm.store (MeasurementFrame::noValue);

    integrator.reset();
    rangeHistogram.clear();
    loudnessRange.store (0.0);

    historyCount.store (0);
    measuredBlocks.store (0);
    maxTruePeak.store (0.0f);

    truePeakBufferLeft.fill (0.0f);
    truePeakBufferRight.fill (0.0f);
}

void MeasurementEngine::requestReset() noexcept
{
    resetsRequested.fetch_add (1);
}

bool MeasurementEngine::isResetPending() const noexcept
{
    return resetsRequested.load() != resetsServed.load();
}

void MeasurementEngine::setSpectrumMode (int mode) noexcept
{
    spectrumMode.store (std::clamp (mode, 0, 4));
}

int MeasurementEngine::getSpectrumMode() const noexcept
{
    return spectrumMode.load();
}

void MeasurementEngine::process (const float* const* channels, int channelCount, int numSamples, bool active) noexcept
{
    if (channels == nullptr || channelCount <= 0 || numSamples <= 0)
        return;

    const std::uint64_t generation = preparedGeneration.load (std::memory_order_acquire);
    if (generation == 0 || (generation & 1) != 0)
        return;

    // The K-weighting states decay into denormals after the signal stops, which would make the
    // per-sample cost jump many times over during silence.
    const ScopedFlushDenormals flushDenormals;

    // Served only once the reset is complete, so a display frame never takes a half-done reset for a
    // done one; a request that arrives meanwhile stays pending for the next call.
    const std::uint64_t requested = resetsRequested.load();
    if (requested != resetsServed.load (std::memory_order_relaxed))
    {
        reset();
        resetsServed.store (requested);
    }

    const float* left = channels[0];
    const float* right = (channelCount >= 2 && channels[1] != nullptr) ? channels[1] : left;
    if (left == nullptr)
        return;

    for (int start = 0; start < numSamples; start += maxChunk)
        processChunk (left + start, right + start, std::min (maxChunk, numSamples - start), active);
}

void MeasurementEngine::processChunk (const float* left, const float* right, int n, bool active) noexcept
{
    float* carriedLeft = truePeakBufferLeft.data();
    float* carriedRight = truePeakBufferRight.data();
    float* chunkLeft = carriedLeft + truePeakCarry;
    float* chunkRight = carriedRight + truePeakCarry;

    // Sanitising and the peaks in a loop of their own, which the compiler can vectorise.
    float peakLeft = 0.0f;
    float peakRight = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        chunkLeft[i] = sanitise (left[i]);
        chunkRight[i] = sanitise (right[i]);
        peakLeft = std::max (peakLeft, std::abs (chunkLeft[i]));
        peakRight = std::max (peakRight, std::abs (chunkRight[i]));
    }

    const std::uint64_t position = writePosition.load (std::memory_order_relaxed);
    for (int i = 0; i < n; ++i)
    {
        const std::uint64_t slot = (position + (std::uint64_t) i) & ringMask;
        ringLeft[slot].store (chunkLeft[i], std::memory_order_relaxed);
        ringRight[slot].store (chunkRight[i], std::memory_order_relaxed);
        // Halved before the sum: two samples near the float limit would add up to infinity.
        ringMid[slot].store (chunkLeft[i] * 0.5f + chunkRight[i] * 0.5f, std::memory_order_relaxed);
    }
    writePosition.store (position + (std::uint64_t) n, std::memory_order_release);

    raiseTo (samplePeakLeft, peakLeft);
    raiseTo (samplePeakRight, peakRight);

    const auto truePeakL = chunkTruePeak (carriedLeft, n, peakLeft);
    const auto truePeakR = chunkTruePeak (carriedRight, n, peakRight);
    raiseTo (truePeakLeft, truePeakL);
    raiseTo (truePeakRight, truePeakR);
    raiseTo (maxTruePeak, std::max (truePeakL, truePeakR));

    if (loudnessMeasurable)
    {
        if (numChannels.load (std::memory_order_relaxed) > 1)
            weighChunk<2> (n, active);
        else
            weighChunk<1> (n, active);
    }

    // The newest 9 samples become the taps in front of the next chunk, so that every sample is a
    // true-peak centre exactly once across chunk borders.
    std::memmove (carriedLeft, carriedLeft + n, truePeakCarry * sizeof (float));
    std::memmove (carriedRight, carriedRight + n, truePeakCarry * sizeof (float));
}

float MeasurementEngine::chunkTruePeak (const float* carried, int n, float chunkPeak) noexcept
{
    // The scan's reference peak covers the carried samples too; the chunk's part is known already.
    const float peak = std::max (chunkPeak, largestMagnitude (carried, truePeakCarry));

    // Nothing but zeros can have no inter-sample peak; the scan would evaluate every centre to find 0.
    if (peak == 0.0f)
        return 0.0f;

    truePeakChannels[0] = carried;
    // Between samples near the float limit the true peak can exceed what a float holds; it is kept at
    // the largest float (+770.6 dBTP) rather than becoming infinity, which no frame could show.
    const double truePeak = computeTruePeak (truePeakChannels, (std::size_t) (truePeakCarry + n), peak);
    return (float) std::min (truePeak, (double) std::numeric_limits<float>::max());
}

template <int channels>
void MeasurementEngine::weighChunk (int n, bool active) noexcept
{
    // Each sample is K-weighted once: its energy goes into the running 100 ms sum here and, while
    // active, to the integrator. The sum is added sample by sample, as any host block size would add
    // it; the loop is cut at block boundaries so that it runs without calls.
    for (int i = 0; i < n;)
    {
        const int count = std::min (n - i, blockLength - blockSampleCount);
        weighStretch<channels> (i, count);
        i += count;
        if (blockSampleCount >= blockLength)
            completeBlock (active);
    }

    if (active)
        integrator.processEnergies (chunkEnergies.data(), n);
}

template <int channels>
void MeasurementEngine::weighStretch (int first, int count) noexcept
{
    const float* left = truePeakBufferLeft.data() + truePeakCarry + first;
    const float* right = truePeakBufferRight.data() + truePeakCarry + first;
    double* energies = chunkEnergies.data() + first;
    double sum = blockSum;
    const auto add = [&] (std::size_t i, double energy)
    {
        energies[i] = energy;
        sum += energy;
    };

    if constexpr (channels > 1)
        kWeighPair (shelf, highPass, filters[0], filters[1], left, right, (std::size_t) count, add);
    else
        kWeighChannel (shelf, highPass, filters[0], left, (std::size_t) count, add);

    blockSum = sum;
    blockSampleCount += count;
}

double MeasurementEngine::blockLoudness (int numBlocks) const noexcept
{
    double sum = 0.0;
    int index = blockRingIndex;
    for (int j = 0; j < numBlocks; ++j)
    {
        index = (index == 0 ? blocksKept : index) - 1;
        sum += blockRing[(std::size_t) index];
    }

    const double loudness = loudnessOfPower (sum / ((double) blockLength * (double) numBlocks));
    return loudness < loudnessFloorLufs ? MeasurementFrame::noValue : loudness;
}

void MeasurementEngine::completeBlock (bool active) noexcept
{
    blockRing[(std::size_t) blockRingIndex] = blockSum;
    blockSum = 0.0;
    blockSampleCount = 0;
    blockRingIndex = (blockRingIndex + 1) % blocksKept;
    blockRingCount = std::min (blockRingCount + 1, blocksKept);

    const double m = blockRingCount < momentaryBlocks ? MeasurementFrame::noValue : blockLoudness (momentaryBlocks);
    const double s = blockRingCount < shortTermBlocks ? MeasurementFrame::noValue : blockLoudness (shortTermBlocks);
    momentary.store (m);
    shortTerm.store (s);

    if (! active)
        return;

    // Only this thread writes the maxima, so a load and a store suffice.
    if (m > maxMomentary.load (std::memory_order_relaxed))
        maxMomentary.store (m);
    if (s > maxShortTerm.load (std::memory_order_relaxed))
        maxShortTerm.store (s);
    measuredBlocks.fetch_add (1);

    if (blockRingCount < shortTermBlocks)
        return;

    // The range takes every short-term value of the measurement, the graph's history only the first
    // three hours.
    const float value = std::max ((float) s, (float) loudnessFloorLufs);
    rangeHistogram.add (value);
    loudnessRange.store (rangeHistogram.getLoudnessRange());

    const std::uint64_t count = historyCount.load (std::memory_order_relaxed);
    if (count < historyCapacity)
    {
        history[count].store (value, std::memory_order_relaxed);
        historyCount.store (count + 1, std::memory_order_release);
    }
}

} // namespace bm
