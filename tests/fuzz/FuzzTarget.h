#pragma once

#include <cstddef>
#include <cstdint>

/** The entry every fuzz target defines: libFuzzer's, called once per input. Must not keep state
    between calls that changes what a later input does. Returns 0. */
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);
