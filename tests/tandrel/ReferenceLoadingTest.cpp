// Loading references: formats, resampling, the error texts, the cache and the order of hand-backs,
// rate changes and shutdown during a decode. Fixture files are written by the tests.

#include "ProcessorTestSupport.h"

#include "DecodeFixtures.h"
#include "support/MessagePump.h"
#include "support/juce/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <tuple>

namespace
{

constexpr double pi = 3.141592653589793;

/** A WAV header alone (44 bytes) that claims 2^31 frames of 8-bit mono at a rate of 0: the shared
    decoder refuses it already. */
juce::File writeLyingWavHeader (const juce::File& file)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    out.writeInt (36);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);          // PCM
    out.writeShort (1);          // one channel
    out.writeInt (0);            // frames per second
    out.writeInt (0);            // bytes per second
    out.writeShort (1);          // bytes per frame
    out.writeShort (8);          // bits per sample
    out.write ("data", 4);
    out.writeInt ((int) 0x80000000u);   // 2^31 bytes: 2^31 frames
    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
}

/** A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); 0 when unreadable. */
double statusBytes (const juce::String& field)
{
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/status").loadFileAsString()))
        if (line.startsWith (field + ":"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue() * 1024.0;
    return 0.0;
}

using sorapp::test::Content;
using sorapp::test::expectedSample;
using sorapp::test::fixture;

class ReferenceLoadingTest : public testing::Test
{
protected:
    void SetUp() override { processor->prepareToPlay (48000.0, 512); }

    bmtest::TempFolder folder;
    bttest::ReaderControl control;
    std::unique_ptr<btp::BrevantTandrelProcessor> processor = std::make_unique<btp::BrevantTandrelProcessor> (control.opener());
};

// Every pattern the reference dialog offers decodes, at the host's rate.
TEST_F (ReferenceLoadingTest, EveryDialogExtensionDecodes)
{
    for (const char* name : { "noise2.wav", "noise2.aif", "noise2.aiff", "sine2.mp3", "noise2.flac", "sine2.m4a",
                              "sine2.ogg", "noise2.caf" })
    {
        SCOPED_TRACE (name);
        const auto file = fixture (name);
        const auto info = bttest::loadAndWait (*processor, file);
        ASSERT_TRUE (info.ok) << info.error;
        EXPECT_EQ (info.path, file.getFullPathName());
        EXPECT_EQ (info.name, name);
        EXPECT_TRUE (info.error.isEmpty());

        const auto buffer = processor->engine.getReference();
        ASSERT_NE (buffer, nullptr);
        EXPECT_EQ (buffer->sampleRate, 48000.0);
        EXPECT_EQ (info.duration, buffer->getDurationSeconds());
        EXPECT_EQ (buffer->left.size(), buffer->getRight().size());
        // Lossy formats may add or drop a frame's worth at the ends; an MP3 carries its encoder's delay
        // and whole frames in front of that, up to 2257 samples more at 44.1 kHz.
        EXPECT_NEAR (info.duration, sorapp::test::shortLength / (double) sorapp::test::sampleRateOf (
                         juce::String (name).startsWith ("noise") ? Content::noise : Content::sine), 0.06);
        EXPECT_TRUE (std::isfinite (info.analysis.lufs));
        EXPECT_EQ (info.analysis.sampleRate, 48000.0);
    }
}

TEST_F (ReferenceLoadingTest, ResampledLengthIsCeilOfLengthOverRatio)
{
    constexpr int n = 44100 * 2 + 7;
    const auto file = bttest::writeWav (folder.child ("at44.wav"), 44100.0, 2, n, bttest::noiseSample);
    const auto info = bttest::loadAndWait (*processor, file);
    ASSERT_TRUE (info.ok);
    const auto buffer = processor->engine.getReference();
    const auto m = (std::size_t) std::ceil (n / 0.91875);
    EXPECT_EQ (buffer->left.size(), m);
    EXPECT_EQ (buffer->getRight().size(), m);
    EXPECT_EQ (buffer->sampleRate, 48000.0);
    EXPECT_EQ (info.duration, (double) m / 48000.0);
}

// At the file's own rate the samples are the file's; a mono file's one channel is both; of six
// channels the first two are read.
TEST_F (ReferenceLoadingTest, ChannelsAtTheFilesOwnRate)
{
    struct Case { const char* name; int rightChannel; };
    for (const auto& c : { Case { "noise2.wav", 1 }, Case { "noise1.wav", 0 }, Case { "noise6.wav", 1 } })
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (bttest::loadAndWait (*processor, fixture (c.name)).ok);
        const auto buffer = processor->engine.getReference();
        ASSERT_EQ (buffer->left.size(), (std::size_t) sorapp::test::shortLength);
        for (int i = 0; i < sorapp::test::shortLength; ++i)
        {
            ASSERT_EQ (buffer->left[(size_t) i], expectedSample (Content::noise, 0, i)) << i;
            ASSERT_EQ (buffer->getRight()[(size_t) i], expectedSample (Content::noise, c.rightChannel, i)) << i;
        }
    }
}

// A sine resampled from 44.1 to 48 kHz is the sine, at its own time.
TEST_F (ReferenceLoadingTest, ResampledSineMatchesTheAnalyticSine)
{
    constexpr double frequency = 997.0, amplitude = 0.5;
    const auto file = bttest::writeWav (folder.child ("sine.wav"), 44100.0, 1, 44100,
                                        [] (int, int i) { return (float) (amplitude * std::sin (2.0 * pi * frequency * i / 44100.0)); },
                                        true);
    ASSERT_TRUE (bttest::loadAndWait (*processor, file).ok);
    const auto buffer = processor->engine.getReference();
    const double ratio = 44100.0 / 48000.0;

    double worst = 0.0;
    for (std::size_t j = 8; j + 8 < buffer->left.size(); ++j)
    {
        const double position = (double) j * ratio;
        const double expected = amplitude * std::sin (2.0 * pi * frequency * position / 44100.0);
        worst = std::max (worst, std::abs (buffer->left[j] - expected));
    }
    EXPECT_LT (20.0 * std::log10 (worst / amplitude), -80.0);
    // A mono file keeps one buffer, which serves as both channels.
    EXPECT_TRUE (buffer->right.empty());
    EXPECT_EQ (&buffer->getRight(), &buffer->left);
}

/** A file rate brought to a session's rate. */
struct RatePair
{
    double file;
    double host;
};

std::string describe (const RatePair& r)
{
    return std::to_string ((int) r.file) + " Hz into a " + std::to_string ((int) r.host) + " Hz session";
}

// The interpolator's own delay (two file samples) is taken out of the resampling: a pulse at reference
// time t comes out at host time start + t. A smooth pulse (a Gaussian of 0.25 ms, nothing near any
// Nyquist frequency here) lets its centroid place it to a small fraction of a sample; each channel has
// its own pulse, off every sample grid.
TEST (ReferenceTiming, APulseIsHeardAtItsTimeInTheReference)
{
    constexpr int blockSize = 512;
    constexpr double sigma = 0.25e-3, hostStart = 1.5;
    constexpr double pulseTimes[] { 0.2000131, 0.3500377 };
    const auto pulse = [] (double seconds, double centre)
    { const double z = (seconds - centre) / sigma; return 0.5 * std::exp (-0.5 * z * z); };

    for (const auto& r : { RatePair { 32000, 48000 }, RatePair { 44100, 48000 }, RatePair { 88200, 48000 },
                           RatePair { 96000, 48000 }, RatePair { 192000, 48000 }, RatePair { 48000, 44100 },
                           RatePair { 96000, 44100 }, RatePair { 48000, 48000 } })
    {
        SCOPED_TRACE (describe (r));
        bmtest::TempFolder folder;
        btp::BrevantTandrelProcessor processor;
        processor.prepareToPlay (r.host, blockSize);
        bttest::FakePlayHead head;
        processor.setPlayHead (&head);

        // The reference starts where the stopped host stands when the load ends.
        head.place (false, hostStart, r.host);
        bttest::processSilence (processor, 2, blockSize);
        const auto file = bttest::writeWav (folder.child ("pulses.wav"), r.file, 2, (int) std::lround (0.5 * r.file),
                                            [&] (int c, int i) { return (float) pulse (i / r.file, pulseTimes[c]); }, true);
        ASSERT_TRUE (bttest::loadAndWait (processor, file).ok);
        const double start = processor.engine.getReferenceStart();
        processor.parameters.getParameter ("source")->setValueNotifyingHost (1.0f);

        const auto first = (juce::int64) std::llround (hostStart * r.host) - 4 * blockSize;
        const int frames = (int) std::lround (0.5 * r.host) + 8 * blockSize;
        std::vector<float> heard[2] { std::vector<float> ((std::size_t) frames), std::vector<float> ((std::size_t) frames) };
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        for (int offset = 0; offset + blockSize <= frames; offset += blockSize)
        {
            head.place (true, (double) (first + offset) / r.host, r.host);
            buffer.clear();
            processor.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                std::copy_n (buffer.getReadPointer (c), blockSize, heard[c].data() + offset);
        }
        processor.setPlayHead (nullptr);

        for (int c = 0; c < 2; ++c)
        {
            const auto& out = heard[c];
            const auto peak = (int) (std::max_element (out.begin(), out.end()) - out.begin());
            const int reach = (int) std::ceil (8.0 * sigma * r.host);
            double sum = 0.0, moment = 0.0;
            for (int i = std::max (0, peak - reach); i <= std::min (frames - 1, peak + reach); ++i)
            {
                sum += out[(std::size_t) i];
                moment += out[(std::size_t) i] * (double) i;
            }
            ASSERT_GT (sum, 0.0) << "channel " << c << " never heard";
            const double heardAt = (double) first + moment / sum;
            const double expectedAt = (start + pulseTimes[c]) * r.host;
            // A twentieth of a sample: half a sample would pass a delay rounded to whole samples (from
            // 192 kHz the pulse came out exactly half a sample late).
            EXPECT_NEAR (heardAt, expectedAt, 0.05) << "channel " << c << ", in host samples";
        }
    }
}

/** The 5-point Lagrange interpolation of `x` at position whole + fraction, with silence outside it. */
double lagrangeAt (const std::vector<float>& x, juce::int64 whole, double fraction)
{
    double sum = 0.0;
    for (int k = -2; k <= 2; ++k)
    {
        const auto index = whole + k;
        if (index < 0 || index >= (juce::int64) x.size())
            continue;
        double weight = 1.0;
        for (int j = -2; j <= 2; ++j)
            if (j != k)
                weight *= (fraction - j) / (double) (k - j);
        sum += weight * (double) x[(std::size_t) index];
    }
    return sum;
}

// Each resampled sample, to the last, is the file's 5-point Lagrange interpolation at its own time
// (position k * file rate / host rate, silence beyond either end of the file), over a file read in
// several pieces, on both channels; the length is ceil(n * host rate / file rate). A large ratio
// leaves the most samples between reads.
TEST (ReferenceTiming, EveryResampledSampleIsTheInterpolationAtItsTime)
{
    constexpr juce::int64 n = 2 * btp::referenceReadSamples + 4321;
    std::vector<float> file[2];
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < (int) n; ++i)
            file[c].push_back (bttest::noiseSample (c, i));

    bmtest::TempFolder folder;
    for (const auto& r : { RatePair { 32000, 48000 }, RatePair { 44100, 48000 }, RatePair { 88200, 48000 },
                           RatePair { 96000, 48000 }, RatePair { 48000, 44100 }, RatePair { 192000, 8000 } })
    {
        SCOPED_TRACE (describe (r));
        const auto wav = bttest::writeWav (folder.child ("noise.wav"), r.file, 2, (int) n, bttest::noiseSample, true);
        const std::atomic<bool> stop { false };
        const auto decoded = btp::decodeReference (wav, r.host, btp::openWithProjectFormats, stop);
        ASSERT_NE (decoded.buffer, nullptr) << decoded.error;

        const auto fileRate = (juce::int64) r.file, hostRate = (juce::int64) r.host;
        const auto m = (n * hostRate + fileRate - 1) / fileRate;
        const std::vector<float>* channels[] { &decoded.buffer->left, &decoded.buffer->getRight() };
        for (int c = 0; c < 2; ++c)
        {
            ASSERT_EQ ((juce::int64) channels[c]->size(), m);
            double worst = 0.0;
            juce::int64 worstAt = -1;
            for (juce::int64 k = 0; k < m; ++k)
            {
                const auto position = k * fileRate;
                const double expected = lagrangeAt (file[c], position / hostRate, (double) (position % hostRate) / (double) hostRate);
                const double error = std::abs ((double) (*channels[c])[(std::size_t) k] - expected);
                if (error > worst)
                    std::tie (worst, worstAt) = std::tuple (error, k);
            }
            EXPECT_LT (worst, 1.0e-5) << "channel " << c << ", at sample " << worstAt << " of " << m;
        }
    }
}

TEST_F (ReferenceLoadingTest, ErrorTexts)
{
    const auto text = folder.child ("notes.txt");
    ASSERT_TRUE (text.replaceWithText ("not audio at all\n"));
    const auto textAsWav = folder.child ("text.wav");
    ASSERT_TRUE (textAsWav.replaceWithText (juce::String::repeatedString ("not a wave file ", 100)));
    const auto cut = sorapp::test::copyHead (fixture ("long-noise2.flac"), "cut.flac", 20000);
    const auto empty = bttest::writeWav (folder.child ("empty.wav"), 48000.0, 2, 0, bttest::noiseSample);
    const auto lying = writeLyingWavHeader (folder.child ("lying.wav"));

    struct Case { const char* what; juce::File file; const char* error; };
    const Case cases[] {
        { "a text file", text, "Unsupported or unreadable file" },
        { "text named .wav", textAsWav, "Unsupported or unreadable file" },
        { "a cut FLAC file", cut, "Unsupported or unreadable file" },
        { "no such file", folder.child ("missing.wav"), "Unsupported or unreadable file" },
        { "a folder", folder.get(), "Unsupported or unreadable file" },
        { "no samples", empty, "Empty file" },
        { "44 bytes claiming 2^31 frames at rate 0", lying, "Unsupported or unreadable file" },
    };

    ASSERT_TRUE (bttest::loadAndWait (*processor, fixture ("noise2.wav")).ok);
    const auto current = processor->engine.getReference();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto info = bttest::loadAndWait (*processor, c.file);
        EXPECT_FALSE (info.ok);
        EXPECT_EQ (info.error, c.error);
        EXPECT_EQ (info.path, c.file.getFullPathName());
        EXPECT_TRUE (info.name.isEmpty());
        EXPECT_EQ (info.duration, 0.0);
        EXPECT_EQ (info.analysis.lufs, -std::numeric_limits<double>::infinity());
        EXPECT_EQ (processor->engine.getReference(), current);
        EXPECT_EQ (processor->getReferenceCache().size(), 1u);
    }
}

/** A reader that only has a header: it claims what a test wants and counts the reads asked of it. */
class HeaderOnlyReader final : public juce::AudioFormatReader
{
public:
    HeaderOnlyReader (juce::int64 length, unsigned int channels, double rate, std::atomic<int>& reads)
        : AudioFormatReader (nullptr, "header only"), reads (reads)
    {
        lengthInSamples = length;
        numChannels = channels;
        sampleRate = rate;
        bitsPerSample = 16;
    }

    bool readSamples (int* const*, int, int, juce::int64, int) override
    {
        ++reads;
        return false;
    }

private:
    std::atomic<int>& reads;
};

// Headers that claim what cannot be decoded, or more than a reference may hold, are refused before
// their samples are given memory or read: the peak resident size hardly moves. (The shared decoder
// already refuses such a header in a real file; this is the loader's own check behind it.)
TEST_F (ReferenceLoadingTest, ImpossibleHeadersAreRefusedWithoutALargeAllocation)
{
    struct Case { const char* what; juce::int64 length; unsigned int channels; double rate; const char* error; };
    const Case cases[] {
        { "2^31 frames at rate 0", juce::int64 { 1 } << 31, 1, 0.0, "Unsupported or unreadable file" },
        { "2^31 frames at 44.1 kHz", juce::int64 { 1 } << 31, 2, 44100.0,
          "Too long: 13 h 32 min, at most 12 h 25 min at 48 kHz" },
        { "2^40 frames at 48 kHz", juce::int64 { 1 } << 40, 2, 48000.0,
          "Too long: 6362 h 55 min, at most 12 h 25 min at 48 kHz" },
        { "a rate that is not a number", 1000, 2, std::numeric_limits<double>::quiet_NaN(), "Unsupported or unreadable file" },
        { "no samples at rate 0", 0, 2, 0.0, "Empty file" },
        { "no channels", 1000, 0, 48000.0, "Empty file" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::atomic<int> reads { 0 };
        const btp::ReaderOpener opener = [&c, &reads] (const juce::File&, const std::atomic<bool>&)
        { return std::make_unique<HeaderOnlyReader> (c.length, c.channels, c.rate, reads); };
        {
            juce::FileOutputStream reset (juce::File ("/proc/self/clear_refs"));
            reset.writeText ("5", false, false, nullptr);   // the peak starts again at the current size
        }
        const double residentBefore = statusBytes ("VmRSS");
        const std::atomic<bool> stop { false };
        const auto decoded = btp::decodeReference (folder.child ("any.wav"), 48000.0, opener, stop);
        EXPECT_EQ (decoded.buffer, nullptr);
        EXPECT_EQ (decoded.error, c.error);
        EXPECT_EQ (reads.load(), 0);
        ASSERT_GT (residentBefore, 0.0);
        EXPECT_LT (statusBytes ("VmHWM") - residentBefore, 64.0 * 1024 * 1024);
    }
}

// A reference longer than the session's rate can hold (m above 2^31 - 1) is refused with its length
// against the limit, not as a bad file, before any sample is read; the current reference stays.
TEST (ReferenceLength, ALongReferenceIsRefusedWithItsLengthAgainstTheLimit)
{
    struct Case { const char* what; double hours; double fileRate; double hostRate; const char* error; };
    const Case cases[] {
        { "13 h of 48 kHz in a 48 kHz session", 13.0, 48000.0, 48000.0,
          "Too long: 13 h 0 min, at most 12 h 25 min at 48 kHz" },
        { "7 h of 44.1 kHz in a 96 kHz session", 7.0, 44100.0, 96000.0,
          "Too long: 7 h 0 min, at most 6 h 12 min at 96 kHz" },
        { "3.5 h of 44.1 kHz in a 192 kHz session", 3.5, 44100.0, 192000.0,
          "Too long: 3 h 30 min, at most 3 h 6 min at 192 kHz" },
    };

    bmtest::TempFolder folder;
    const auto longFile = folder.child ("long.wav");
    ASSERT_TRUE (longFile.replaceWithText ("a header only"));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::atomic<int> reads { 0 };
        btp::BrevantTandrelProcessor processor ([&] (const juce::File& file, const std::atomic<bool>& stop)
                                                    -> std::unique_ptr<juce::AudioFormatReader>
        {
            if (file != longFile)
                return btp::openWithProjectFormats (file, stop);
            return std::make_unique<HeaderOnlyReader> ((juce::int64) std::llround (c.hours * 3600.0 * c.fileRate), 2,
                                                       c.fileRate, reads);
        });
        processor.prepareToPlay (c.hostRate, 512);
        ASSERT_TRUE (bttest::loadAndWait (processor, fixture ("noise2.wav")).ok);
        const auto current = processor.engine.getReference();

        const auto info = bttest::loadAndWait (processor, longFile);
        EXPECT_FALSE (info.ok);
        EXPECT_EQ (info.error, c.error);
        EXPECT_EQ (reads.load(), 0);
        EXPECT_EQ (processor.engine.getReference(), current);
        EXPECT_EQ (processor.getReferenceCache().size(), 1u);
    }
}

/** A file at 4096 times 48 kHz that holds more than 2^31 samples, so that at 48 kHz it is short: at
    every multiple i of 4096 a value of its own, ((i / 4096) mod 1000) / 1000, silence between. */
class VeryFastReader final : public juce::AudioFormatReader
{
public:
    static constexpr int step = 4096;
    static constexpr juce::int64 length = (juce::int64 { 1 } << 31) + 3 * step + 1;

    VeryFastReader() : AudioFormatReader (nullptr, "very fast")
    {
        lengthInSamples = length;
        numChannels = 1;
        sampleRate = 48000.0 * step;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    static float valueAtStep (juce::int64 k) { return (float) (k % 1000) / 1000.0f; }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        for (int c = 0; c < numDestChannels; ++c)
        {
            if (destChannels[c] == nullptr)
                continue;
            auto* out = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer;
            std::fill_n (out, numSamples, 0.0f);
            for (auto i = (startSampleInFile + step - 1) / step * step; i < startSampleInFile + numSamples; i += step)
                out[i - startSampleInFile] = valueAtStep (i / step);
        }
        return true;
    }
};

// A file whose own count passes 2^31 - 1 samples is read to its end when its length at the host's rate
// fits: output k lands exactly on sample 4096 k (no fraction, no delay), also beyond sample 2^31.
TEST (ReferenceLength, AFileOfMoreThan2To31SamplesThatFitsAtTheHostRateIsRead)
{
    // It pushes 2^31 samples through the decoder: 10 to 70 s in the plain build on this machine, more
    // than two minutes under AddressSanitizer, whose other tests walk the same reads at smaller counts.
    if (sorapp::test::underAddressSanitizer)
        GTEST_SKIP() << "2^31 samples are too slow under AddressSanitizer";

    const btp::ReaderOpener opener = [] (const juce::File&, const std::atomic<bool>&) { return std::make_unique<VeryFastReader>(); };
    const std::atomic<bool> stop { false };
    const auto decoded = btp::decodeReference (juce::File ("/nonexistent/fast.wav"), 48000.0, opener, stop);
    ASSERT_NE (decoded.buffer, nullptr) << decoded.error;

    const auto& left = decoded.buffer->left;
    const auto m = (std::size_t) ((VeryFastReader::length + VeryFastReader::step - 1) / VeryFastReader::step);
    ASSERT_EQ (left.size(), m);
    std::size_t wrong = 0;
    for (std::size_t k = 0; k < m; ++k)
        if (left[k] != VeryFastReader::valueAtStep ((juce::int64) k))
            ++wrong;
    EXPECT_EQ (wrong, 0u);
}

// The plan refuses, before anything is allocated, what cannot be decoded safely.
TEST (ReferenceDecodePlan, RefusalsAndLengths)
{
    constexpr std::uint64_t plenty = std::uint64_t { 1 } << 46;
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    const auto needFor = [] (juce::int64 n, double rate)
    { return btp::planReferenceDecode ({ n, 2, rate }, rate, plenty).bytesNeeded; };

    struct Case { const char* what; btp::ReferenceHeader header; double hostRate; std::uint64_t available;
                  const char* error; juce::int64 outputLength; };
    const Case cases[] {
        { "44.1 to 48 kHz", { 44100, 2, 44100.0 }, 48000.0, plenty, nullptr, 48000 },
        { "same rate", { 1000, 1, 48000.0 }, 48000.0, plenty, nullptr, 1000 },
        { "no samples", { 0, 2, 48000.0 }, 48000.0, plenty, "Empty file", 0 },
        { "no channels", { 1000, 0, 48000.0 }, 48000.0, plenty, "Empty file", 0 },
        { "no samples and rate 0", { 0, 2, 0.0 }, 48000.0, plenty, "Empty file", 0 },
        { "file rate 0", { 1000, 2, 0.0 }, 48000.0, plenty, "Unsupported or unreadable file", 0 },
        { "file rate NaN", { 1000, 2, nan }, 48000.0, plenty, "Unsupported or unreadable file", 0 },
        { "host rate 0", { 1000, 2, 48000.0 }, 0.0, plenty, "Unsupported or unreadable file", 0 },
        { "host rate infinite", { 1000, 2, 48000.0 }, infinity, plenty, "Unsupported or unreadable file", 0 },
        { "host rate negative", { 1000, 2, 48000.0 }, -48000.0, plenty, "Unsupported or unreadable file", 0 },
        // The limit is m, the length at the host's rate, on either side of 2^31 - 1.
        { "n = m = 2^31 - 1", { 2147483647, 2, 48000.0 }, 48000.0, plenty, nullptr, 2147483647 },
        { "n = m = 2^31", { 2147483648, 2, 48000.0 }, 48000.0, plenty, "Too long", 2147483648 },
        { "44.1 to 48 kHz, m = 2^31 - 1", { 1973000600, 2, 44100.0 }, 48000.0, plenty, nullptr, 2147483647 },
        { "44.1 to 48 kHz, m = 2^31", { 1973000601, 2, 44100.0 }, 48000.0, plenty, "Too long", 2147483648 },
        { "m = 2^31 after upsampling", { 1073741824, 1, 48000.0 }, 96000.0, plenty, "Too long", 2147483648 },
        { "n above 2^31 - 1, m below", { 2419200000, 2, 192000.0 }, 48000.0, plenty, nullptr, 604800000 },
        { "a tiny host rate", { 1000, 2, 48000.0 }, 1e-300, plenty, "Unsupported or unreadable file", 0 },
        { "memory exactly enough", { 480000, 2, 48000.0 }, 48000.0, (std::uint64_t) needFor (480000, 48000.0), nullptr, 480000 },
        { "a byte short of memory", { 480000, 2, 48000.0 }, 48000.0, (std::uint64_t) needFor (480000, 48000.0) - 1,
          "Not enough memory for this reference", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto plan = btp::planReferenceDecode (c.header, c.hostRate, c.available);
        if (c.error == nullptr)
        {
            EXPECT_EQ (plan.error, nullptr);
            EXPECT_EQ (plan.inputLength, c.header.numSamples);
            EXPECT_EQ (plan.outputLength, c.outputLength);
            EXPECT_GE (plan.bytesNeeded, 2.0 * 4.0 * (double) c.outputLength);
        }
        else
        {
            ASSERT_NE (plan.error, nullptr);
            EXPECT_STREQ (plan.error, c.error);
        }
        // The plan knows the length at the host's rate, also of what it refuses for length.
        if (c.outputLength > 0)
        {
            EXPECT_EQ (plan.durationSeconds, (double) c.outputLength / c.hostRate);
        }
    }

    // A mono file keeps one channel (and needs no mean of two): little more than half of stereo.
    const double mono = btp::planReferenceDecode ({ 4800000, 1, 48000.0 }, 48000.0, plenty).bytesNeeded;
    EXPECT_LT (mono, 0.55 * needFor (4800000, 48000.0));

    // A refusal for memory names the size the load needs; a host's share is left beyond it.
    EXPECT_EQ (btp::referenceErrors::notEnoughMemory (1.4e9), "Not enough memory for this reference: it needs 1.4 GB");
    EXPECT_EQ (btp::referenceErrors::notEnoughMemory (3.5e8), "Not enough memory for this reference: it needs 350.0 MB");
    EXPECT_EQ (btp::memoryLeftForTheHost (std::uint64_t { 32 } << 30), std::uint64_t { 4 } << 30);
    EXPECT_EQ (btp::memoryLeftForTheHost (std::uint64_t { 2 } << 30), std::uint64_t { 512 } << 20);

    // A refusal for length gives the limit rounded down and the length to the nearest minute, but never
    // as the limit's figure: a reference a moment too long does not read as allowed.
    const auto tooLong = [] (double seconds, double hostRate)
    { return btp::referenceErrors::tooLongFor (seconds, (double) btp::longestReferenceSamples / hostRate, hostRate); };
    EXPECT_EQ (tooLong (44739.25, 48000.0), "Too long: 12 h 26 min, at most 12 h 25 min at 48 kHz");
    EXPECT_EQ (tooLong (7.0 * 3600.0 + 20.0, 88200.0), "Too long: 7 h 0 min, at most 6 h 45 min at 88.2 kHz");
    EXPECT_EQ (tooLong (11187.0, 192000.0), "Too long: 3 h 7 min, at most 3 h 6 min at 192 kHz");
    EXPECT_EQ (tooLong (100000.0, 22050.0), "Too long: 27 h 47 min, at most 27 h 3 min at 22.05 kHz");
    EXPECT_EQ (tooLong (3000.0, 768000.0), "Too long: 50 min, at most 46 min at 768 kHz");
}

// NaN and infinity in a float file would reach the output even under A (NaN times a zero weight is
// NaN): they are read as silence.
TEST_F (ReferenceLoadingTest, NonFiniteSamplesAreReadAsSilence)
{
    const auto file = bttest::writeWav (folder.child ("float.wav"), 48000.0, 2, 1000, [] (int c, int i)
    {
        if (i == 10)
            return std::numeric_limits<float>::quiet_NaN();
        if (i == 20)
            return c == 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
        return 0.25f;
    }, true);
    ASSERT_TRUE (bttest::loadAndWait (*processor, file).ok);
    const auto buffer = processor->engine.getReference();
    for (const std::vector<float>* channel : { static_cast<const std::vector<float>*> (&buffer->left), &buffer->getRight() })
    {
        EXPECT_EQ ((*channel)[10], 0.0f);
        EXPECT_EQ ((*channel)[20], 0.0f);
        EXPECT_EQ ((*channel)[21], 0.25f);
    }
    EXPECT_EQ (buffer->analysis.peak, 0.25);
}

// One path asked for twice before its decode ends is decoded twice; each hand-back answers its own
// request and makes its buffer current.
TEST_F (ReferenceLoadingTest, OneUncachedPathTwiceDecodesTwice)
{
    const auto file = fixture ("noise2.wav");
    std::vector<btp::ReferenceInfo> answers;
    processor->loadReference (file, [&] (btp::ReferenceInfo info) { answers.push_back (info); });
    processor->loadReference (file, [&] (btp::ReferenceInfo info) { answers.push_back (info); });
    bttest::settleLoads (*processor);

    EXPECT_EQ (control.decodes(), 2);
    ASSERT_EQ (answers.size(), 2u);
    EXPECT_TRUE (answers[0].ok && answers[1].ok);
    ASSERT_EQ (processor->getReferenceCache().size(), 1u);
    EXPECT_EQ (processor->getReferenceCache().begin()->second, processor->engine.getReference());

    // The path is cached now: a third request answers at once, without a decode or a seek.
    bool answered = false;
    processor->loadReference (file, [&] (btp::ReferenceInfo info) { answered = info.ok; });
    EXPECT_TRUE (answered);
    EXPECT_EQ (control.decodes(), 2);
}

// A cached file asked for while another decode runs is current at once; the other becomes current when
// its decode finishes.
TEST_F (ReferenceLoadingTest, CacheHitDuringAnotherLoad)
{
    const auto cached = fixture ("noise2.wav");
    const auto slow = fixture ("noise1.wav");
    ASSERT_TRUE (bttest::loadAndWait (*processor, cached).ok);
    processor->clearReference();

    control.hold();
    int slowAnswers = 0;
    processor->loadReference (slow, [&] (btp::ReferenceInfo info) { slowAnswers += info.ok ? 1 : 0; });
    EXPECT_TRUE (bmtest::pumpMessagesUntil ([this] { return control.reads() > 0; }));

    bool cachedAnswer = false;
    processor->loadReference (cached, [&] (btp::ReferenceInfo info) { cachedAnswer = info.ok; });
    EXPECT_TRUE (cachedAnswer);
    EXPECT_EQ (processor->getCurrentReferencePath(), cached.getFullPathName());
    EXPECT_EQ (processor->engine.getReference()->name, "noise2.wav");

    control.release();
    bttest::settleLoads (*processor);
    EXPECT_EQ (slowAnswers, 1);
    EXPECT_EQ (processor->getCurrentReferencePath(), slow.getFullPathName());
    EXPECT_EQ (processor->engine.getReference()->name, "noise1.wav");
}

// A decode that started at one host rate and ends after the host moved to another is done again at the
// new rate; a buffer at the old rate never becomes current.
TEST_F (ReferenceLoadingTest, DecodeAcrossARateChange)
{
    processor->prepareToPlay (44100.0, 512);
    control.hold();
    std::vector<double> ratesWhenAnswered;
    processor->loadReference (fixture ("noise2.wav"), [&] (btp::ReferenceInfo info)
    {
        const auto current = processor->engine.getReference();
        ratesWhenAnswered.push_back (info.ok && current != nullptr ? current->sampleRate : 0.0);
    });
    EXPECT_TRUE (bmtest::pumpMessagesUntil ([this] { return control.reads() > 0; }));

    processor->prepareToPlay (48000.0, 512);
    control.release();
    bttest::settleLoads (*processor);

    EXPECT_EQ (control.decodes(), 2);
    EXPECT_EQ (ratesWhenAnswered, std::vector<double> { 48000.0 });
    EXPECT_EQ (processor->engine.getReference()->sampleRate, 48000.0);
}

// Deleting the processor during a decode asks the decode to stop and waits for it, however long it
// takes to notice: here its read is held for longer than JUCE's thread pool would ever wait (2 s,
// then 5 s, then half a second before it kills the thread, which ends the host). The decode reads
// nothing after the stop; the hand-back and the callback never run; the process goes on.
TEST_F (ReferenceLoadingTest, DestroyedMidDecodeWaitsForTheDecodeToNoticeTheStop)
{
    constexpr auto heldAfterStop = std::chrono::seconds (9);
    const auto file = bttest::writeWav (folder.child ("long.wav"), 48000.0, 2, 32 * 65536, bttest::noiseSample);
    control.hold();
    int answers = 0;
    processor->loadReference (file, [&answers] (btp::ReferenceInfo) { ++answers; });
    ASSERT_TRUE (bmtest::pumpMessagesUntil ([this] { return control.reads() > 0; }));

    // Releases the held read once the destructor has asked the decode to stop, and that much later.
    std::atomic<bool> stopSeen { false };
    std::thread releaser ([this, &stopSeen, heldAfterStop]
    {
        while (! control.stopRequested())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        stopSeen = true;
        std::this_thread::sleep_for (heldAfterStop);
        control.release();
    });

    processor.reset();
    releaser.join();

    EXPECT_TRUE (stopSeen);
    EXPECT_EQ (control.reads(), 1) << "the decode read on after the stop";
    bmtest::pumpMessagesUntil ([] { return false; }, 100);
    EXPECT_EQ (answers, 0);
}

} // namespace
