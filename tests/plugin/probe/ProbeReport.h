#pragma once

#include <juce_core/juce_core.h>

namespace probe
{

/** Milliseconds on the monotonic clock (CLOCK_MONOTONIC), comparable between processes. */
double monotonicMs() noexcept;

/**
    Appends one JSON object as a line to the file named by $BREVANT_PROBE_REPORT (nothing when it is
    unset), stamped with "t" (monotonicMs at the call): the probe's only channel to the tests, which
    read the file while the plug-in runs in a host. One write per line, so lines from several
    instances never interleave. Message thread.
*/
void report (juce::DynamicObject::Ptr line);

} // namespace probe
