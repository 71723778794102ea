#include "AudioFileDialog.h"
#include "TestChildren.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>

namespace
{
TEST (AudioFileDialog, ZenityOutputSplitsOnlyBetweenPaths)
{
    using webhost::AudioFileDialog;
    const auto odd = juce::String::fromUTF8 ("/m/a:b c\nd \"q\" \\ \xf0\x9f\x8e\xb5.wav");

    struct Case
    {
        const char* what;
        juce::String output;
        juce::Array<juce::File> expected;
    };

    const Case cases[] {
        { "one file", "/m/a.wav\n", { juce::File ("/m/a.wav") } },
        { "colons, newlines, quotes and emoji stay inside names", odd + "///m/b.wav\n", { juce::File (odd), juce::File ("/m/b.wav") } },
        { "a name ending in a newline", "/m/x\n///m/y\n\n", { juce::File ("/m/x\n"), juce::File ("/m/y\n") } },
        { "nothing chosen", "", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (AudioFileDialog::parseZenityOutput (c.output), c.expected);
    }
}

TEST (AudioFileDialog, OneFileDialogAsksZenityForOneFile)
{
    using webhost::AudioFileDialog;
    const AudioFileDialog several ("Choose", {}, "*.wav", AudioFileDialog::Route::zenity);
    const AudioFileDialog one ("Load reference track", {}, "*.wav;*.flac", AudioFileDialog::Route::zenity,
                               AudioFileDialog::Selection::oneFile);

    EXPECT_TRUE (several.zenityArguments().contains ("--multiple"));
    EXPECT_FALSE (one.zenityArguments().contains ("--multiple"));
    EXPECT_TRUE (one.zenityArguments().contains ("--title=Load reference track"));
    EXPECT_TRUE (one.zenityArguments().contains ("--file-filter=Audio files | *.wav *.flac *.WAV *.FLAC"));
}

/** Puts a fake "zenity" first on the PATH for one test. */
class FakeZenity : public testing::Test
{
protected:
    void SetUp() override
    {
        oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
        ::setenv ("PATH", (temp.get().getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
    }

    void TearDown() override { ::setenv ("PATH", oldPath.toRawUTF8(), 1); }

    void install (const juce::String& script)
    {
        const auto exe = temp.child ("zenity");
        exe.replaceWithText ("#!/bin/sh\n" + script + "\n", false, false, "\n");
        exe.setExecutePermission (true);
    }

    webhost::AudioFileDialog makeDialog() const
    {
        return webhost::AudioFileDialog ("Choose audio files to inspect", temp.get(), "*.wav;*.mp3",
                                        webhost::AudioFileDialog::Route::zenity);
    }

    sortest::TempFolder temp;
    juce::String oldPath;
};

TEST_F (FakeZenity, ChosenNamesArriveIntact)
{
    // The script records its arguments and answers two names, one with a colon and a newline.
    install ("printf '%s\\n' \"$@\" > \"" + temp.child ("args").getFullPathName() + "\"\n"
             "printf '/m/a:b\\nc.wav///m/d.wav\\n'");
    EXPECT_TRUE (webhost::AudioFileDialog::zenityIsAvailable());

    auto dialog = makeDialog();
    std::optional<juce::Array<juce::File>> result;
    dialog.launchAsync ([&] (const juce::Array<juce::File>& files) { result = files; });

    ASSERT_TRUE (sortest::pumpUntil ([&] { return result.has_value(); }));
    EXPECT_EQ (*result, (juce::Array<juce::File> { juce::File ("/m/a:b\nc.wav"), juce::File ("/m/d.wav") }));

    const auto args = juce::StringArray::fromLines (temp.child ("args").loadFileAsString());
    EXPECT_TRUE (args.contains ("--multiple"));
    EXPECT_TRUE (args.contains ("--separator=//"));
    EXPECT_TRUE (args.contains ("--title=Choose audio files to inspect"));
    EXPECT_TRUE (args.contains ("--file-filter=Audio files | *.wav *.mp3 *.WAV *.MP3"));
    EXPECT_TRUE (args.contains ("--filename=" + temp.get().getFullPathName() + "/"));
}

// zenity gets the pipe for its answer and nothing else of ours (the app's sockets and files stay
// out of it and of whatever it starts).
TEST_F (FakeZenity, ZenityGetsOnlyItsOutputPipeAndAnswersThroughIt)
{
    const auto fakeZenity = temp.child ("zenity");
    ASSERT_EQ (::symlink (REPORTING_CHILD, fakeZenity.getFullPathName().toRawUTF8()), 0);
    const auto reportPath = temp.child ("report").getFullPathName().toStdString();
    const auto leaky = ::open ("/dev/null", O_RDONLY);
    ::setenv ("BREVANT_CHILD_REPORT", reportPath.c_str(), 1);
    ::setenv ("BREVANT_CHILD_PRINT", "/m/a.wav///m/b.wav\n", 1);

    std::optional<juce::Array<juce::File>> result;
    auto dialog = makeDialog();
    dialog.launchAsync ([&] (const juce::Array<juce::File>& files) { result = files; });
    ::unsetenv ("BREVANT_CHILD_REPORT");
    ::unsetenv ("BREVANT_CHILD_PRINT");
    ::close (leaky);

    ASSERT_TRUE (sortest::pumpUntil ([&] { return result.has_value(); }));
    EXPECT_EQ (*result, (juce::Array<juce::File> { juce::File ("/m/a.wav"), juce::File ("/m/b.wav") }));

    const auto report = webhosttest::readChildReport (reportPath);
    ASSERT_TRUE (report.has_value());
    EXPECT_EQ (report->arguments.front(), "zenity");
    EXPECT_EQ (report->descriptorNumbers(), (std::vector<int> { 0, 1, 2 }));
}

TEST_F (FakeZenity, CancelGivesNothing)
{
    install ("exit 1");
    std::optional<juce::Array<juce::File>> result;
    auto dialog = makeDialog();
    dialog.launchAsync ([&] (const juce::Array<juce::File>& files) { result = files; });

    ASSERT_TRUE (sortest::pumpUntil ([&] { return result.has_value(); }));
    EXPECT_TRUE (result->isEmpty());
}

// The user's dialog outlives nothing of ours: discarding it ends zenity (killed and reaped, not
// waited out) and nothing is answered. The stand-in never ends on its own (it reads a pipe nobody
// writes to): a dialog that waited for it would hang the test until the test runner's limit.
TEST_F (FakeZenity, DestroyingTheDialogClosesItWithoutAnswer)
{
    const auto pidFile = temp.child ("pid");
    const auto pipe = temp.child ("never-written");
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    install ("echo $$ > \"" + pidFile.getFullPathName() + "\"\nexec cat \"" + pipe.getFullPathName() + "\"");
    bool called = false;
    pid_t pid = 0;

    {
        auto dialog = makeDialog();
        dialog.launchAsync ([&] (const juce::Array<juce::File>&) { called = true; });
        ASSERT_TRUE (sortest::pumpUntil ([&] { return pidFile.loadFileAsString().endsWithChar ('\n'); }));
        pid = (pid_t) pidFile.loadFileAsString().getIntValue();
        ASSERT_GT (pid, 0);
        ASSERT_TRUE (webhosttest::isOurChild (pid));
    }

    if (webhosttest::isOurChild (pid))
    {
        ADD_FAILURE() << "zenity was left running or a zombie";
        // It holds our stderr: left alive it would keep the test runner waiting for the output's end.
        ::kill (pid, SIGKILL);
    }
    sortest::pumpFor (100);
    EXPECT_FALSE (called);
}
} // namespace
