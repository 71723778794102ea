#include "TransportWatch.h"

namespace bcp
{

namespace
{
    // How far back a restart must begin before the stop, and a jump while playing must go, to
    // count as a new pass over the material rather than nudging the play position.
    constexpr double restartToleranceSeconds = 0.5;
    constexpr double jumpBackToleranceSeconds = 1.0;
}

TransportWatch::Outcome TransportWatch::update (const TransportReading& reading, bool autoReset) noexcept
{
    Outcome outcome;
    const double time = reading.timeSeconds;

    if (autoReset && reading.hasPosition && time >= 0.0 && reading.playing)
    {
        if (! wasPlaying)
            outcome.resetDue = lastStopPosition >= 0.0 && time < lastStopPosition - restartToleranceSeconds;
        else
            outcome.resetDue = lastPosition >= 0.0 && time < lastPosition - jumpBackToleranceSeconds;
    }

    if (wasPlaying && ! reading.playing)
        lastStopPosition = lastPosition;

    wasPlaying = reading.playing;

    if (reading.playing)
        lastPosition = time;

    outcome.active = reading.playing || ! reading.hasPosition;
    return outcome;
}

void TransportWatch::forget() noexcept
{
    lastPosition = -1.0;
    lastStopPosition = -1.0;
    wasPlaying = false;
}

} // namespace bcp
