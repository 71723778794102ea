#pragma once

#include "tandrel/ReferenceAnalysis.h"

#include <string>
#include <vector>

namespace bt
{

/**
    One decoded reference track (B) at the host's rate, with its analysis. Built by the loader on its
    worker thread and immutable once handed to anyone else; shared by the cache and the monitor engine.
*/
struct ReferenceBuffer
{
    std::string name;            ///< the file's name with extension, UTF-8
    double sampleRate = 0.0;     ///< Hz of the channels
    std::vector<float> left;     ///< left channel; its length is the reference length
    std::vector<float> right;    ///< right channel, as long as `left`; empty for a mono file, whose one channel serves as both
    ReferenceAnalysis analysis;  ///< analysis of `left` and `right` at `sampleRate`

    /** The right channel: `right`, or `left` for a mono file (one buffer for both). Any thread. */
    const std::vector<float>& getRight() const noexcept { return right.empty() ? left : right; }

    /** Samples in `left` / `sampleRate`; 0 when the rate is not positive. Any thread. */
    double getDurationSeconds() const noexcept
    {
        return sampleRate > 0.0 ? (double) left.size() / sampleRate : 0.0;
    }
};

} // namespace bt
