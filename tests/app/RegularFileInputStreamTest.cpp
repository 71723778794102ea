#include "decode/RegularFileInputStream.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
TEST (RegularFileInputStream, ReadsRegularFilesAndFeedsAudioReaders)
{
    sortest::TempFolder temp;
    const auto wav = sortest::writeWav (temp.child ("a.wav"), 48000.0, 1, 4800);

    auto stream = sorapp::RegularFileInputStream::open (wav);
    ASSERT_NE (stream, nullptr);
    EXPECT_EQ (stream->getTotalLength(), wav.getSize());

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (stream)));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->lengthInSamples, 4800);
}

TEST (RegularFileInputStream, RefusesAnythingElseWithoutBlocking)
{
    sortest::TempFolder temp;
    const auto fifo = temp.child ("x.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    temp.child ("dir.wav").createDirectory();

    const auto start = juce::Time::getMillisecondCounterHiRes();

    for (const auto& file : { fifo, temp.child ("dir.wav"), juce::File ("/dev/zero"), temp.child ("missing.wav"), juce::File() })
    {
        SCOPED_TRACE (file.getFullPathName());
        EXPECT_EQ (sorapp::RegularFileInputStream::open (file), nullptr);
    }

    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0) << "opening a FIFO must not wait for a writer";
}
} // namespace
