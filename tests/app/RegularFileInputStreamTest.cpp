#include "decode/RegularFileInputStream.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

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

    // On a thread of its own: opening a FIFO that waited for a writer would never return by itself.
    std::promise<std::vector<bool>> opened;
    auto refusals = opened.get_future();
    std::thread opener ([&]
    {
        std::vector<bool> refused;
        for (const auto& file : { fifo, temp.child ("dir.wav"), juce::File ("/dev/zero"), temp.child ("missing.wav"), juce::File() })
            refused.push_back (sorapp::RegularFileInputStream::open (file) == nullptr);
        opened.set_value (refused);
    });

    // A ceiling for a hang only; then a writer frees the stuck open so the thread can be joined.
    const bool returned = refusals.wait_for (std::chrono::seconds (30)) == std::future_status::ready;
    if (! returned)
        ::close (::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY));
    opener.join();

    ASSERT_TRUE (returned) << "opening a FIFO waited for a writer";
    EXPECT_EQ (refusals.get(), std::vector<bool> (5, true)) << "fifo, folder, device, missing, empty";
}
} // namespace
