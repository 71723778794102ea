// The message-thread side of MeasurementEngine: display frames and the history read-out.

#include "measure/Decibels.h"
#include "measure/MeasurementEngine.h"
#include "measure/StereoMeasures.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace bm
{

namespace
{
    constexpr double longestFrameStep = 0.5;   // a stalled timer never moves the smoothing further
    constexpr double spectrumTimeConstant = 0.06;
    constexpr double averageTimeConstant = 3.0;
    constexpr double bandsTimeConstant = 0.3;
    constexpr double stereoWindowSeconds = 0.3;
    constexpr int goniometerWindow = 4096;
    constexpr double peakFloorDb = -119.0;     // below this a per-frame peak shows as nothing

    float flooredDb (float power) noexcept
    {
        return std::max ((float) powerToDb (power), spectrumFloorDb);
    }

    /** The power of a level, held at the largest float: the smoothing keeps power in floats, and an
        infinity there would stay for good (the next step subtracts it from itself). */
    float dbToPower (float db) noexcept
    {
        return (float) std::min (std::pow (10.0, (double) db / 10.0), (double) std::numeric_limits<float>::max());
    }

    /** Scales samples whose peak passes 2^40 (+240 dBFS) down by a power of two, which is exact, and
        returns the dB to add back to the levels: the float transform squares sums of thousands of
        samples, which beyond that overflow into infinities and NaNs. 0 when nothing was scaled. */
    double scaleForTransform (float* samples, int count) noexcept
    {
        constexpr float largestUnscaled = 1099511627776.0f;   // 2^40
        float peak = 0.0f;
        for (int i = 0; i < count; ++i)
            peak = std::max (peak, std::abs (samples[i]));

        if (! (peak > largestUnscaled))
            return 0.0;

        // In double: the scale for the largest floats, 2^-128, is below the smallest normal float.
        int exponent = 0;
        std::frexp (peak, &exponent);
        const double scale = std::ldexp (1.0, -exponent);
        for (int i = 0; i < count; ++i)
            samples[i] = (float) ((double) samples[i] * scale);

        return 20.0 * std::log10 (2.0) * (double) exponent;
    }

    /** Raises levels above the floor by shiftDb; the floor stays the floor. */
    template <std::size_t size>
    void shiftLevels (std::array<float, size>& levelsDb, double shiftDb) noexcept
    {
        for (auto& db : levelsDb)
            if (db > spectrumFloorDb)
                db = (float) ((double) db + shiftDb);
    }

    double takePeakDb (std::atomic<float>& peak) noexcept
    {
        const double db = amplitudeToDb (peak.exchange (0.0f));
        return db < peakFloorDb ? MeasurementFrame::noValue : db;
    }

    bool isUnprepared (std::uint64_t generation) noexcept { return generation == 0 || (generation & 1) != 0; }

    /** Copies the newest `count` samples before `position` from a ring, oldest first. */
    void copyNewest (const std::atomic<float>* ring, std::uint64_t position, int count, float* out) noexcept
    {
        const std::uint64_t start = position - (std::uint64_t) count;
        for (int k = 0; k < count; ++k)
            out[k] = ring[(start + (std::uint64_t) k) & MeasurementEngine::ringMask].load (std::memory_order_relaxed);
    }
}

void MeasurementEngine::buildFrame (MeasurementFrame& frame, double dtSeconds)
{
    const std::uint64_t generation = preparedGeneration.load (std::memory_order_acquire);
    if (isUnprepared (generation))
    {
        frame = MeasurementFrame {};
        return;
    }

    const double dt = dtSeconds > 0.0 ? std::min (dtSeconds, longestFrameStep) : 0.0;
    const bool resetPendingAtStart = isResetPending();

    startFrame (generation);

    const std::uint64_t position = writePosition.load (std::memory_order_acquire);
    buildSpectrum (frame, position, dt);
    buildPeaks (frame);
    buildStereo (frame, position);
    buildLoudness (frame);

    // The figures a pending reset will clear are old already: the page that asked for the reset must
    // not see them come back while the audio thread has not run (a host calls no block while stopped).
    // Checked at both ends, so a reset performed during this frame cannot leave its old figures in it.
    if (resetPendingAtStart || isResetPending())
        showResetValues (frame);

    // A prepare() that overlapped this frame may have mixed two preparations into it: show nothing
    // rather than a torn frame; the next frame starts afresh.
    if (preparedGeneration.load() != generation)
        frame = MeasurementFrame {};
}

void MeasurementEngine::startFrame (std::uint64_t generation)
{
    if (generation != seenPreparedGeneration)
    {
        // A new preparation: the next values are taken as they are, without smoothing.
        seenPreparedGeneration = generation;
        hasPreviousFrame = false;
        std::fill (spectrumSmoothed.begin(), spectrumSmoothed.end(), 0.0f);
        std::fill (spectrumAveraged.begin(), spectrumAveraged.end(), 0.0f);
        std::fill (bandsSmoothed.begin(), bandsSmoothed.end(), 0.0f);
    }
}

void MeasurementEngine::buildSpectrum (MeasurementFrame& frame, std::uint64_t position, double dt)
{
    copyNewest (ringMid.get(), position, fftSize, fftInput.data());
    const double levelShiftDb = scaleForTransform (fftInput.data(), fftSize);
    fft.powerSpectrum (fftInput.data(), fftPower.data());

    frame.binWidth = sampleRate.load() * (1.0 / fftSize);

    std::array<float, logSpectrumPoints> spectrumDb {};
    std::array<float, thirdOctaveBands> bandsDb {};
    computeLogSpectrum (fftPower.data(), fftSize / 2, frame.binWidth, spectrumMode.load(), spectrumDb.data());
    computeThirdOctaveBands (fftPower.data(), fftSize / 2, frame.binWidth, bandsDb.data());
    if (levelShiftDb != 0.0)
    {
        shiftLevels (spectrumDb, levelShiftDb);
        shiftLevels (bandsDb, levelShiftDb);
    }

    // Smoothing runs on power, so a level change decays like the sound does, not like its logarithm.
    float fast = 1.0f, average = 1.0f, bands = 1.0f;
    if (hasPreviousFrame)
    {
        fast = (float) (1.0 - std::exp (-dt / spectrumTimeConstant));
        average = (float) (1.0 - std::exp (-dt / averageTimeConstant));
        bands = (float) (1.0 - std::exp (-dt / bandsTimeConstant));
    }

    for (std::size_t i = 0; i < spectrumDb.size(); ++i)
    {
        const float p = dbToPower (spectrumDb[i]);
        spectrumSmoothed[i] += (p - spectrumSmoothed[i]) * fast;
        spectrumAveraged[i] += (p - spectrumAveraged[i]) * average;
        frame.spectrum[i] = flooredDb (spectrumSmoothed[i]);
        frame.spectrumAverage[i] = flooredDb (spectrumAveraged[i]);
    }

    for (std::size_t k = 0; k < bandsDb.size(); ++k)
    {
        const float p = dbToPower (bandsDb[k]);
        bandsSmoothed[k] += (p - bandsSmoothed[k]) * bands;
        frame.bands[k] = flooredDb (bandsSmoothed[k]);
    }

    hasPreviousFrame = true;
}

void MeasurementEngine::buildPeaks (MeasurementFrame& frame)
{
    frame.samplePeakL = takePeakDb (samplePeakLeft);
    frame.samplePeakR = takePeakDb (samplePeakRight);
    frame.truePeakL = takePeakDb (truePeakLeft);
    frame.truePeakR = takePeakDb (truePeakRight);

    const float highest = maxTruePeak.load();
    frame.maxTruePeak = highest > 0.0f ? amplitudeToDb (highest) : MeasurementFrame::noValue;
}

void MeasurementEngine::buildStereo (MeasurementFrame& frame, std::uint64_t position)
{
    const int n = (int) std::min (std::lround (sampleRate.load() * stereoWindowSeconds), (long) ringLength - 1);
    copyNewest (ringLeft.get(), position, n, stereoLeft.data());
    copyNewest (ringRight.get(), position, n, stereoRight.data());

    frame.stereo = numChannels.load() > 1;

    const auto count = (std::size_t) n;
    displayChannel[0] = stereoLeft.data();
    frame.rmsL = computeRmsDb (displayChannel, count);
    displayChannel[0] = stereoRight.data();
    frame.rmsR = computeRmsDb (displayChannel, count);
    frame.correlation = computeCorrelation (stereoLeft.data(), stereoRight.data(), count);
    frame.width = computeStereoWidth (stereoLeft.data(), stereoRight.data(), count) / 100.0;

    const bool leftHeard = std::isfinite (frame.rmsL);
    const bool rightHeard = std::isfinite (frame.rmsR);
    frame.balance = (leftHeard && rightHeard) ? frame.rmsR - frame.rmsL : 0.0;
    frame.silent = ! leftHeard && ! rightHeard;

    const int m = std::min (n, goniometerWindow);
    sampleGoniometerPoints (stereoLeft.data() + (n - m), stereoRight.data() + (n - m), (std::size_t) m,
                            MeasurementFrame::maxGoniometerPoints, goniometerPoints);
    const int points = std::min ((int) (goniometerPoints.size() / 2), MeasurementFrame::maxGoniometerPoints);
    std::copy_n (goniometerPoints.begin(), 2 * points, frame.goniometer.begin());
    frame.goniometerCount = points;
}

void MeasurementEngine::buildLoudness (MeasurementFrame& frame)
{
    frame.momentary = momentary.load();
    frame.shortTerm = shortTerm.load();
    frame.maxMomentary = maxMomentary.load();
    frame.maxShortTerm = maxShortTerm.load();
    frame.measuredSeconds = (double) measuredBlocks.load() / 10.0;
    frame.integrated = integrator.getIntegratedLoudness();
    frame.loudnessRange = loudnessRange.load();
}

void MeasurementEngine::showResetValues (MeasurementFrame& frame) noexcept
{
    frame.momentary = MeasurementFrame::noValue;
    frame.shortTerm = MeasurementFrame::noValue;
    frame.integrated = MeasurementFrame::noValue;
    frame.loudnessRange = 0.0;
    frame.maxMomentary = MeasurementFrame::noValue;
    frame.maxShortTerm = MeasurementFrame::noValue;
    frame.measuredSeconds = 0.0;
    frame.maxTruePeak = MeasurementFrame::noValue;
}

std::uint64_t MeasurementEngine::getHistoryCount() const noexcept
{
    return isResetPending() ? 0 : historyCount.load (std::memory_order_acquire);
}

int MeasurementEngine::getHistory (float* out, int maxPoints, double& spanSeconds) const noexcept
{
    const std::uint64_t count = getHistoryCount();
    spanSeconds = (double) count / 10.0;

    if (count == 0 || maxPoints <= 0 || out == nullptr)
        return 0;

    const std::uint64_t bucket = (count + (std::uint64_t) maxPoints - 1) / (std::uint64_t) maxPoints;
    int written = 0;
    for (std::uint64_t start = 0; start < count; start += bucket)
    {
        const std::uint64_t end = std::min (start + bucket, count);
        float highest = (float) loudnessFloorLufs;
        for (std::uint64_t i = start; i < end; ++i)
            highest = std::max (highest, history[i].load (std::memory_order_relaxed));
        out[written++] = highest;
    }
    return written;
}

} // namespace bm
