#pragma once

namespace bcp
{

/** What the host's play head said about one block. */
struct TransportReading
{
    bool hasPosition = false;   ///< the host gave a position at all
    bool playing = false;
    double timeSeconds = -1.0;  ///< -1 when the host gave no time
};

/**
    Decides from block to block whether the meter accumulates and whether the host's transport
    jumped back far enough to start a new measurement: a restart more than 0.5 s before the place
    where playback stopped, or a jump back of more than 1 s while playing (a loop, a relocation).
    Forward jumps, pausing and resuming in place and small jumps back never reset.

    Audio thread (and prepareToPlay); plain data, never allocates or locks.
*/
class TransportWatch
{
public:
    struct Outcome
    {
        bool active = true;        ///< the meter accumulates: playing, or no position at all
        bool resetDue = false;     ///< a new measurement should start with this block
    };

    /** One host block. autoReset off never asks for a reset but still follows the transport. */
    Outcome update (const TransportReading& reading, bool autoReset) noexcept;

    /** Forgets the transport, as after a prepare: the next playback never resets. */
    void forget() noexcept;

private:
    double lastPosition = -1.0;       // host time of the last block while playing, -1 for none
    double lastStopPosition = -1.0;   // lastPosition when playback was seen to stop, -1 for none
    bool wasPlaying = false;
};

} // namespace bcp
