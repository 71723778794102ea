// The application as a user runs it: the real executable started with a file on its command line,
// its real browser helper and WebKit, on a virtual display (see CMakeLists.txt). What the page
// shows is read from its accessibility tree; the loudness it shows is checked against libebur128.

#include "SorlinPageState.h"

#include "ChildProcesses.h"
#include "MusicLikeMaterial.h"
#include "TestSupport.h"
#include "support/Libebur128Oracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>

namespace
{
using pageprobe::SorlinPageState;

constexpr double sampleRate = 44100.0;
constexpr double seconds = 12.5;

/** Writes the channels as a 24-bit WAV file. */
bool writeWav24 (const juce::File& file, const std::vector<std::vector<float>>& channels)
{
    const auto numSamples = (int) channels[0].size();
    juce::AudioBuffer<float> buffer ((int) channels.size(), numSamples);

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        buffer.copyFrom (ch, 0, channels[(size_t) ch].data(), numSamples);

    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate,
                                                                          (unsigned) channels.size(), 24, {}, 0));
    if (writer == nullptr)
        return false;

    stream.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, numSamples);
}

/** Saves the application's window for a person to look at: the virtual display with the black
    around the window (there is no desktop) trimmed off. */
void saveScreenshot (const juce::String& name)
{
    const juce::File folder (BREVANT_SCREENSHOT_DIR);
    folder.createDirectory();
    const auto pid = sortest::startProcess ("/usr/bin/import", { "-window", "root", "-trim", "+repage",
                                                                 folder.getChildFile (name).getFullPathName() },
                                            folder);
    EXPECT_EQ (sortest::waitForExit (pid, 20000), 0) << "import (imagemagick) could not save " << name;
}

/** The application, ended when the test ends however it ends. */
struct RunningApplication
{
    pid_t pid = -1;

    ~RunningApplication()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            sortest::waitForExit (pid, 10000);
        }
    }
};

TEST (EndToEnd, TheApplicationListsAnalysesAndScoresTheTrackOnItsCommandLine)
{
    sortest::TempFolder folder;
    for (const auto* name : { "runtime", "data", "config", "cache", "music" })
        ASSERT_TRUE (folder.child (name).createDirectory());
    ::chmod (folder.child ("runtime").getFullPathName().toRawUTF8(), 0700);

    const auto material = sortest::musicLikeMaterial (sampleRate, seconds, 20240611);
    ASSERT_TRUE (writeWav24 (folder.child ("music/Night drive.wav"), material));
    const auto reference = bmtest::measureWithLibebur128 (sortest::pointersOf (material), material[0].size(), sampleRate);
    const double expectedLufs = reference.integratedLufs - bmtest::highPassNormalisationOffsetLu (sampleRate);
    const double expectedTruePeakDb = 20.0 * std::log10 (reference.truePeak);

    const pageprobe::AccessibilityBus bus;
    ASSERT_TRUE (bus.isConnected()) << "no accessibility bus: the test runs inside dbus-run-session and needs at-spi2-core";

    // Its own runtime folder (no other instance takes the file over) and its own browser profile;
    // GTK's accessibility bridge on even where the environment turned it off.
    RunningApplication app;
    app.pid = sortest::startProcess (sortest::applicationPath(), { "Night drive.wav" }, folder.child ("music"),
                                     { "XDG_RUNTIME_DIR=" + folder.child ("runtime").getFullPathName(),
                                       "XDG_DATA_HOME=" + folder.child ("data").getFullPathName(),
                                       "XDG_CONFIG_HOME=" + folder.child ("config").getFullPathName(),
                                       "XDG_CACHE_HOME=" + folder.child ("cache").getFullPathName(),
                                       "NO_AT_BRIDGE=0",
                                       // No GPU on a virtual display: WebKit's DMA-BUF renderer may
                                       // leave the page unpainted there.
                                       "WEBKIT_DISABLE_DMABUF_RENDERER=1" });
    ASSERT_GT (app.pid, 0);

    SorlinPageState last;
    const auto shown = pageprobe::waitForSorlinReport (bus, std::chrono::seconds (120), std::chrono::milliseconds (1500),
                                                       [&last] (const SorlinPageState& s) { last = s; });
    ASSERT_TRUE (shown.has_value()) << "the page never showed a settled report; last reading:\n" << last.describe();
    const auto& page = *shown;
    SCOPED_TRACE (page.describe());

    // Listed: the picker and the source card name the file and what its header says.
    EXPECT_EQ (page.trackTitle, "Night drive");
    EXPECT_EQ (page.fileName, "Night drive.wav");
    EXPECT_EQ (page.trackMeta, "0:12 \xc2\xb7 WAV \xc2\xb7 44.1 kHz \xc2\xb7 Stereo");
    EXPECT_EQ (page.fileMeta, page.trackMeta);

    // Analysed: six verdicts, and the measured figures are this file's.
    ASSERT_EQ (page.cards.size(), SorlinPageState::cardHeadings().size());
    const auto lufs = pageprobe::leadingNumber (page.cardValue ("Loudness"));
    ASSERT_TRUE (lufs.has_value());
    EXPECT_NEAR (*lufs, expectedLufs, 0.1) << "libebur128 reads " << reference.integratedLufs << " LUFS";
    EXPECT_NE (page.cardValue ("Loudness").find ("LUFS"), std::string::npos);
    const auto truePeak = pageprobe::leadingNumber (page.cardValue ("True peak"));
    ASSERT_TRUE (truePeak.has_value());
    EXPECT_NEAR (*truePeak, expectedTruePeakDb, 0.25);
    EXPECT_NE (page.cardValue ("True peak").find ("dBTP"), std::string::npos);
    EXPECT_EQ (page.analyzeLabel, "Analyze again");

    // Scored: the release score with its sentence, and the footer knows the track is checked.
    ASSERT_TRUE (page.score().has_value());
    EXPECT_GT (*page.score(), 0);
    EXPECT_FALSE (page.scoreSaying.empty());
    EXPECT_EQ (page.footerHeading, "Your track is checked.");

    // The settled report, for a person to look at.
    sortest::pumpFor (500);
    saveScreenshot ("sorlin-app-report.png");

    // The track menu, opened as a user would, lists the track with the same score.
    const auto tree = pageprobe::readEmbeddedSorlinTree (bus);
    ASSERT_TRUE (tree.has_value());
    const auto* picker = tree->findById ("trackMid");
    ASSERT_NE (picker, nullptr);
    ASSERT_TRUE (bus.doFirstAction (picker->ref));

    SorlinPageState withMenu;
    sortest::pumpUntil ([&]
    {
        if (const auto t = pageprobe::readEmbeddedSorlinTree (bus))
            withMenu = pageprobe::readSorlinPage (*t);

        return ! withMenu.trackListItems.empty();
    });

    ASSERT_EQ (withMenu.trackListItems.size(), 1u) << withMenu.describe();
    const auto& item = withMenu.trackListItems[0];
    EXPECT_EQ (item.rfind ("Night drive ", 0), 0u) << item;
    EXPECT_NE (item.find (" " + std::to_string (*page.score()) + " "), std::string::npos) << item;

    // The menu fades in; the tree knows of it before the screen shows it.
    sortest::pumpFor (1000);
    saveScreenshot ("sorlin-app-track-list.png");
}
} // namespace
