#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace bmtest
{

/** What Debian's libebur128 measures on a buffer (test-only reference). */
struct OracleReading
{
    double integratedLufs;   ///< gated integrated loudness (-infinity when nothing passes)
    double loudnessRangeLu;  ///< its loudness range (3 s blocks every 1 s)
    double samplePeak;       ///< largest |x| over all channels, linear
    double truePeak;         ///< its oversampled true peak over all channels, linear
};

/** Which of libebur128's measurements to run; fewer modes run faster. */
enum class OracleModes
{
    integrated,          ///< integrated loudness and sample peak
    integratedAndRange,  ///< also the loudness range
    all                  ///< also the true peak
};

/**
    Measures `count` samples of each channel at `sampleRate` with libebur128 (channels are left, right,
    centre... in its default map, each weighted 1 for mono and stereo). Throws std::runtime_error when
    libebur128 refuses the arguments.
*/
OracleReading measureWithLibebur128 (const std::vector<const float*>& channels, std::size_t count, double sampleRate,
                                     OracleModes modes = OracleModes::all);

/**
    libebur128 fed piece by piece, for programmes too long to hold in memory: integrated loudness (its
    exact block list, not its histogram mode) and the short-term loudness of the newest 3 s.
*/
class Libebur128Stream
{
public:
    /** Throws std::runtime_error when libebur128 refuses the channel count or rate. */
    Libebur128Stream (int numChannels, double sampleRate);
    ~Libebur128Stream();

    Libebur128Stream (const Libebur128Stream&) = delete;
    Libebur128Stream& operator= (const Libebur128Stream&) = delete;

    /** Feeds `count` samples of each channel (channels as in measureWithLibebur128). */
    void add (const std::vector<const float*>& channels, std::size_t count);

    /** Gated integrated loudness of everything fed (-infinity when nothing passes). */
    double integratedLufs() const;

    /** Short-term loudness of the newest 3 s fed. */
    double shortTermLufs() const;

private:
    struct State;
    std::unique_ptr<State> state;
    std::vector<float> interleaved;
};

/**
    How much higher libebur128 reads than the measure library, in LU, at a rate: its K-weighting keeps the
    high-pass numerator at (1, -2, 1), ours divides it by the denominator's a0 as well, so ours is lower by
    20 log10(a0) at every frequency (about 0.043 LU at 48 kHz).
*/
double highPassNormalisationOffsetLu (double sampleRate);

} // namespace bmtest
