#include "support/Libebur128Oracle.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

namespace bmtest
{

namespace
{
    struct StateDeleter
    {
        void operator() (ebur128_state* state) const { ebur128_destroy (&state); }
    };

    void check (int error, const char* what)
    {
        if (error != EBUR128_SUCCESS)
            throw std::runtime_error (std::string ("libebur128 failed: ") + what);
    }
}

OracleReading measureWithLibebur128 (const std::vector<const float*>& channels, std::size_t count, double sampleRate,
                                     OracleModes modes)
{
    int mode = EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK;
    if (modes != OracleModes::integrated)
        mode |= EBUR128_MODE_LRA;
    if (modes == OracleModes::all)
        mode |= EBUR128_MODE_TRUE_PEAK;

    const auto numChannels = (unsigned) channels.size();
    std::unique_ptr<ebur128_state, StateDeleter> state (
        ebur128_init (numChannels, (unsigned long) std::lround (sampleRate), mode));
    if (state == nullptr)
        throw std::runtime_error ("libebur128 refused the channel count or rate");

    // libebur128 takes interleaved frames; feed it in chunks to keep the copy small.
    constexpr std::size_t chunk = 16384;
    std::vector<float> interleaved (chunk * numChannels);
    for (std::size_t start = 0; start < count; start += chunk)
    {
        const std::size_t frames = std::min (chunk, count - start);
        for (std::size_t i = 0; i < frames; ++i)
            for (unsigned c = 0; c < numChannels; ++c)
                interleaved[i * numChannels + c] = channels[c][start + i];
        check (ebur128_add_frames_float (state.get(), interleaved.data(), frames), "add_frames");
    }

    OracleReading reading {};
    check (ebur128_loudness_global (state.get(), &reading.integratedLufs), "loudness_global");
    if (reading.integratedLufs == -HUGE_VAL)
        reading.integratedLufs = -std::numeric_limits<double>::infinity();

    if (modes != OracleModes::integrated)
        check (ebur128_loudness_range (state.get(), &reading.loudnessRangeLu), "loudness_range");

    for (unsigned c = 0; c < numChannels; ++c)
    {
        double peak = 0.0;
        check (ebur128_sample_peak (state.get(), c, &peak), "sample_peak");
        reading.samplePeak = std::max (reading.samplePeak, peak);
        if (modes == OracleModes::all)
        {
            check (ebur128_true_peak (state.get(), c, &peak), "true_peak");
            reading.truePeak = std::max (reading.truePeak, peak);
        }
    }
    return reading;
}

struct Libebur128Stream::State
{
    std::unique_ptr<ebur128_state, StateDeleter> handle;
    unsigned numChannels = 0;
};

Libebur128Stream::Libebur128Stream (int numChannels, double sampleRate)
    : state (std::make_unique<State>())
{
    state->numChannels = (unsigned) numChannels;
    state->handle.reset (ebur128_init (state->numChannels, (unsigned long) std::lround (sampleRate),
                                       EBUR128_MODE_I | EBUR128_MODE_S));
    if (state->handle == nullptr)
        throw std::runtime_error ("libebur128 refused the channel count or rate");
}

Libebur128Stream::~Libebur128Stream() = default;

void Libebur128Stream::add (const std::vector<const float*>& channels, std::size_t count)
{
    const unsigned n = state->numChannels;
    interleaved.resize (count * n);
    for (std::size_t i = 0; i < count; ++i)
        for (unsigned c = 0; c < n; ++c)
            interleaved[i * n + c] = channels[c][i];
    check (ebur128_add_frames_float (state->handle.get(), interleaved.data(), count), "add_frames");
}

double Libebur128Stream::integratedLufs() const
{
    double lufs = 0.0;
    check (ebur128_loudness_global (state->handle.get(), &lufs), "loudness_global");
    return lufs == -HUGE_VAL ? -std::numeric_limits<double>::infinity() : lufs;
}

double Libebur128Stream::shortTermLufs() const
{
    double lufs = 0.0;
    check (ebur128_loudness_shortterm (state->handle.get(), &lufs), "loudness_shortterm");
    return lufs;
}

double highPassNormalisationOffsetLu (double sampleRate)
{
    // The high-pass corner and Q of the BS.1770 K-weighting, as the bilinear design uses them.
    const double K = std::tan (3.141592653589793 * 38.13547087602444 / sampleRate);
    const double Q = 0.5003270373238773;
    return 20.0 * std::log10 (1.0 + K / Q + K * K);
}

} // namespace bmtest
