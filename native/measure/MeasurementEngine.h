#pragma once

#include "measure/Fft.h"
#include "measure/GatedLoudnessIntegrator.h"
#include "measure/KWeighting.h"
#include "measure/KWeightingLoops.h"
#include "measure/LoudnessRangeHistogram.h"
#include "measure/MeasurementFrame.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace bm
{

/**
    The loudness meter's real-time engine: fed by the host's audio thread, read by the editor's timer on
    the message thread, with no lock between the two.

    Audio side (process): sanitises the input, keeps the last 32768 samples of left, right and mid in
    rings, measures sample and true peaks, forms K-weighted 100 ms blocks for momentary (400 ms) and
    short-term (3 s) loudness, feeds the gated integrator and records a 10 Hz short-term history of up to
    three hours for the graph. The integrated loudness and the loudness range cover the whole
    measurement however long it runs: each is kept in a fixed loudness histogram and published as every
    100 ms block completes, at a cost that does not grow with the programme's length. Display side
    (buildFrame, getHistory): turns the rings and atomics into a MeasurementFrame and condenses the
    history for the graph.

    Threads:
    - construction and destruction: any thread, with no other call running;
    - prepare(): any thread, never while process() runs; buildFrame() may run meanwhile;
    - process() and reset(): the audio thread only;
    - buildFrame() and getHistory(): one display thread (the message thread) at a time;
    - requestReset() and setSpectrumMode(): any thread.

    Everything the display side reads is allocated by the constructor and never moves; the two sides
    meet only through atomics (the ring and history cells are relaxed atomics, published by release
    stores of their counts).
*/
class MeasurementEngine
{
public:
    /** Samples kept in each sample ring; a power of two so that a position maps to a slot by masking. */
    static constexpr int ringLength = 32768;
    /** Maps a position to its slot in a sample ring. */
    static constexpr std::uint64_t ringMask = ringLength - 1;
    /** Short-term values the history (the graph's data) holds: three hours at one value per 100 ms.
        The loudness range does not depend on it. */
    static constexpr std::size_t historyCapacity = 108000;
    /** Points of the spectrum transform. */
    static constexpr int fftSize = 8192;

    /** Allocates every buffer (rings, history, display work buffers, the integrator's and the loudness
        range's histograms) and builds the 8192-point FFT. Unprepared: process() does nothing and buildFrame() gives a default
        frame until prepare() has run. Allocates. */
    MeasurementEngine();
    ~MeasurementEngine();

    MeasurementEngine (const MeasurementEngine&) = delete;
    MeasurementEngine& operator= (const MeasurementEngine&) = delete;

    /**
        Sets the rate (Hz; not positive or not finite means 48000, above 768000 it is clamped to 768000)
        and the measured channel count (clamped to 1..2), clears the rings and resets the measurement.
        Everything is measured at the rate given; at a rate where loudness cannot be measured
        (canMeasureLoudness: 3363.95 Hz and below) the loudness figures stay at "nothing measured"
        (-infinity, a range of 0, no history, no measured time) while the peaks, the rings and
        everything the display reads from them go on. `blockSize` is not used: the engine splits host
        blocks itself. Any thread, never while process() runs; a concurrent buildFrame() sees either the
        old or the new preparation, and the first frame after it starts its smoothing afresh. Does not
        allocate.
    */
    void prepare (double sampleRate, int blockSize, int numChannels);

    /**
        Clears the measurement: loudness state and values, maxima, integrated blocks, loudness range,
        history, measured time and the maximum true peak. Keeps the rings, the per-frame peaks and the
        display smoothing. Audio thread (or while nothing else runs). Never allocates or locks; O(1) in
        the length of what is forgotten.
    */
    void reset() noexcept;

    /** Any thread: asks the audio thread to reset at the start of its next process() call. Until it
        has, display frames and the history read-out report what the reset leaves (see buildFrame), so
        a reset asked for while the host calls no block shows at once and stays. Wait-free. */
    void requestReset() noexcept;

    /** Any thread: a reset was asked for and the audio thread has not yet performed it. Wait-free. */
    bool isResetPending() const noexcept;

    /** Any thread: chooses the smoothing width of the 320-point spectrum, 0 ("fft") to 4 ("oct3");
        values outside are clamped. Wait-free. */
    void setSpectrumMode (int mode) noexcept;

    /** Any thread: the current spectrum mode, 0 to 4. */
    int getSpectrumMode() const noexcept;

    /**
        Audio thread, once per host block. Reads `numSamples` samples of channels[0] (left) and
        channels[1] (right; the left channel again when `numChannels` is 1). Non-finite samples count as
        0. `active` is the processor's measuring flag: momentary, short-term and the peaks are measured
        regardless; the maxima, the measured time, the integrated loudness, the loudness range and the
        history only while it is set. Does nothing before the first prepare() or when the arguments hold
        no samples. Never allocates, locks or makes a system call; constant work per sample, plus
        O(log bins) per completed 100 ms block, whatever the length of the measurement.
    */
    void process (const float* const* channels, int numChannels, int numSamples, bool active) noexcept;

    /**
        Message thread: fills every field of `frame` from the newest audio (only the first
        2 * goniometerCount goniometer values are written). `dtSeconds` is the time since the previous
        frame; it is clamped to [0, 0.5] (not finite counts as 0) and sets the smoothing. Before
        prepare() (or while one runs) `frame` becomes a default frame. The integrated loudness and the
        loudness range are those the audio thread published at its last completed block, so their
        share of a frame's cost is the same after a minute or after a day. Allocates small temporaries
        of the spectrum read-outs; never blocks the audio thread. While a reset is pending
        (requestReset) the figures the reset clears read as right after it: no momentary, short-term or
        integrated loudness, a range of 0, no maxima, no maximum true peak, 0 s measured; the spectrum,
        stereo measures and per-frame peaks go on.
    */
    void buildFrame (MeasurementFrame& frame, double dtSeconds);

    /**
        Message thread (any thread that only reads): condenses the short-term history into at most
        `maxPoints` values written to `out`, each the largest value (LUFS, at least -120) of its bucket of
        ceil(count / maxPoints) consecutive values, oldest first. `spanSeconds` = history length in s
        (one value per 100 ms). Returns the number of values written (0 when the history is empty, a
        reset is pending, `out` is null or maxPoints <= 0). Does not allocate.
    */
    int getHistory (float* out, int maxPoints, double& spanSeconds) const noexcept;

    /** Any thread: the number of short-term values in the history, at most historyCapacity (10 per
        second measured while active, from 3 s after a reset on; 0 before, and while a reset is
        pending). Wait-free. */
    std::uint64_t getHistoryCount() const noexcept;

private:
    void processChunk (const float* left, const float* right, int numSamples, bool active) noexcept;
    float chunkTruePeak (const float* carried, int numSamples, float chunkPeak) noexcept;
    template <int channels>
    void weighChunk (int numSamples, bool active) noexcept;
    template <int channels>
    void weighStretch (int first, int count) noexcept;
    void completeBlock (bool active) noexcept;
    double blockLoudness (int numBlocks) const noexcept;
    void startFrame (std::uint64_t generation);
    void buildSpectrum (MeasurementFrame& frame, std::uint64_t position, double dt);
    void buildPeaks (MeasurementFrame& frame);
    void buildStereo (MeasurementFrame& frame, std::uint64_t position);
    void buildLoudness (MeasurementFrame& frame);
    static void showResetValues (MeasurementFrame& frame) noexcept;

    using AtomicCells = std::unique_ptr<std::atomic<float>[]>;

    static constexpr int maxChunk = 512;
    static constexpr int truePeakCarry = 9;   // samples kept in front of each chunk for seamless true peak
    static constexpr int blocksKept = 30;     // 100 ms blocks of the 3 s short-term window

    // ---- Written by prepare() only; atomics because the display side reads them.
    std::atomic<double> sampleRate { 48000.0 };
    std::atomic<int> numChannels { 2 };
    // 0: never prepared; odd: a prepare() is running; even: prepared. Released after the preparation.
    std::atomic<std::uint64_t> preparedGeneration { 0 };

    // ---- Audio thread writes; the display side reads the atomics.
    AtomicCells ringLeft, ringRight, ringMid;            // sample at position p lives at p & (ringLength - 1)
    std::atomic<std::uint64_t> writePosition { 0 };      // released after the ring writes it covers
    std::array<float, truePeakCarry + maxChunk> truePeakBufferLeft {};
    std::array<float, truePeakCarry + maxChunk> truePeakBufferRight {};
    std::vector<const float*> truePeakChannels;          // one entry, so computeTruePeak needs no allocation
    std::atomic<float> samplePeakLeft { 0.0f }, samplePeakRight { 0.0f };   // display takes them to 0
    std::atomic<float> truePeakLeft { 0.0f }, truePeakRight { 0.0f };       // display takes them to 0
    std::atomic<float> maxTruePeak { 0.0f };
    bool loudnessMeasurable = true;                      // written by prepare() only
    BiquadCoefficients shelf, highPass;
    std::array<KWeightingChannel, 2> filters {};
    std::array<double, maxChunk> chunkEnergies {};       // the chunk's K-weighted energies, for the integrator
    int blockLength = 4800;
    int blockSampleCount = 0;
    double blockSum = 0.0;
    std::array<double, blocksKept> blockRing {};
    int blockRingIndex = 0;
    int blockRingCount = 0;
    std::atomic<double> momentary { MeasurementFrame::noValue };      // LUFS
    std::atomic<double> shortTerm { MeasurementFrame::noValue };      // LUFS
    std::atomic<double> maxMomentary { MeasurementFrame::noValue };   // LUFS, while active
    std::atomic<double> maxShortTerm { MeasurementFrame::noValue };   // LUFS, while active
    GatedLoudnessIntegrator integrator;                  // fed our energies; the display side reads its published value
    LoudnessRangeHistogram rangeHistogram;               // every short-term value measured while active
    std::atomic<double> loudnessRange { 0.0 };           // LU, published after each short-term value
    AtomicCells history;
    std::atomic<std::uint64_t> historyCount { 0 };       // released after the value it covers
    std::atomic<std::uint64_t> measuredBlocks { 0 };

    // ---- Resets: requestReset() counts a request (any thread); the audio thread (or prepare) stores the
    // count it has served once the reset is complete, so the two differ exactly while one is pending.
    std::atomic<std::uint64_t> resetsRequested { 0 };
    std::atomic<std::uint64_t> resetsServed { 0 };

    // ---- Any thread.
    std::atomic<int> spectrumMode { 3 };

    // ---- Display side only.
    Fft fft;
    std::vector<float> fftInput, fftPower;
    std::vector<float> stereoLeft, stereoRight;
    std::vector<float> spectrumSmoothed, spectrumAveraged, bandsSmoothed;
    std::vector<float> goniometerPoints;
    std::vector<const float*> displayChannel;            // one entry, for computeRmsDb
    bool hasPreviousFrame = false;
    std::uint64_t seenPreparedGeneration = 0;

    static_assert (std::atomic<float>::is_always_lock_free);
    static_assert (std::atomic<double>::is_always_lock_free);
    static_assert (std::atomic<std::uint64_t>::is_always_lock_free);
    static_assert (std::atomic<bool>::is_always_lock_free);
};

} // namespace bm
