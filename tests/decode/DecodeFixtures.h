#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <cstdint>

namespace sorapp::test
{

/** AddressSanitizer reserves far more address space than a test's memory limit allows. */
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool underAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool underAddressSanitizer = true;
#else
inline constexpr bool underAddressSanitizer = false;
#endif
#else
inline constexpr bool underAddressSanitizer = false;
#endif

/** What a fixture holds: seeded white noise over the whole 16-bit range (for the lossless
    formats, compared bit for bit) or a sine sweep over its own range per channel (for the lossy
    ones, compared by correlation; a sweep matches itself at one delay only, and the ranges tell
    the channels apart). The sweep covers its range in shortLength samples and goes on rising. */
enum class Content { noise, sine };

/** Samples per channel of the short fixtures: not a multiple of any codec's frame size. */
inline constexpr int shortLength = 30001;
/** Samples per channel of the long fixtures, long enough for seeks far from the start. */
inline constexpr int longLength = 200003;
/** Noise fixtures are written at 48 kHz, sine fixtures at 44.1 kHz. */
int sampleRateOf (Content content);
/** Where a channel's sweep starts and where it is after shortLength samples, in Hz. */
double sweepStartHz (int channel);
double sweepEndHz (int channel);

/** The 16-bit sample a fixture holds at a channel and index. */
int16_t pcmSample (Content content, int channel, int index);

/** The same sample as a float, as every reader should give it (value / 32768). */
inline float expectedSample (Content content, int channel, int index)
{
    return (float) pcmSample (content, channel, index) * (1.0f / 32768.0f);
}

/** A fixture file, made with the ffmpeg command-line tool on first use and kept in a folder of
    the build tree named after the recipe, so the test processes share one set.

    Names: "<noise|sine><channels>.<kind>" for the short ones, as "noise6.wav", "sine2.m4a",
    "noise1.alac.m4a"; "long-<noise|sine>2.<kind>" for the long stereo ones. Kinds of noise:
    wav, wave, aif, aiff, aifc (16-bit little-endian AIFC), flac, caf (PCM), alac.m4a, alac.caf,
    f64.wav and f64.aifc (64-bit float);
    of sine: mp3 (not six channels), m4a, mp4, aac (ADTS), ogg (Vorbis), fs.m4a (index first).
    The long ones: noise flac, alac.m4a, alac.caf and sine m4a, aac. */
juce::File fixture (const juce::String& name);

/** The length in samples that an M4A or MP4 fixture's container states (its edit list), as
    ffprobe read it when the fixture was made: an independent reference. */
int statedLength (const juce::String& name, int sampleRate);

/** How many samples per channel the ffmpeg tool decodes from an Ogg or MP3 fixture, counted when
    the fixture was made. */
int decodedLength (const juce::String& name);

/** A fresh empty folder for files a test makes itself; removed when the program ends. */
juce::File scratchFolder();

/** Writes bytes to a new file in the scratch folder. */
juce::File writeScratchFile (const juce::String& name, const void* data, size_t numBytes);

/** Writes a 16-bit PCM WAV file of the noise content into the scratch folder. With sparse, the
    data is left as a hole in the file (reads as zeros, takes no disk space), for lengths too large
    to write. */
juce::File makeWav (const juce::String& name, int numChannels, juce::int64 numFrames, bool sparse = false);

/** Copies the first numBytes of a file into the scratch folder under a new name. */
juce::File copyHead (const juce::File& source, const juce::String& name, juce::int64 numBytes);

} // namespace sorapp::test
