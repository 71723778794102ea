#pragma once

#include "HandOffInbox.h"
#include "MainWindow.h"
#include "SingleInstance.h"

namespace sorapp
{

/**
    The application object: one main window, one instance per user, the files of the command
    line and of later launches handed to the library. Message thread only.
*/
class SorlinApplication final : public juce::JUCEApplication
{
public:
    SorlinApplication() = default;
    ~SorlinApplication() override;

    const juce::String getApplicationName() override    { return "Brevant Sorlin"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }

    /** True as far as JUCE is concerned: its own mechanism does not carry a second launch's files
        on Linux and shares one lock among all users, so SingleInstance keeps the one instance. */
    bool moreThanOneInstanceAllowed() override          { return true; }

    /** Hands the files to a running instance and quits, or listens for later launches at once
        and opens the window with the files. The command-line text is not used: the arguments
        given to setArguments are taken one by one, unsplit. */
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

    /** What a later launch's files do: added to the library and the window raised with focus;
        no files, no change and no raise. Nothing without a window. */
    static void openFilesFromAnotherInstance (MainWindow* window, const juce::Array<juce::File>& files);

    /** The process's arguments (the program's own path not included), each with its bytes as
        given. Set by main() before JUCE starts. */
    static void setArguments (juce::StringArray arguments);

private:
    static juce::StringArray& arguments();

    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<SingleInstance> instance;
    HandOffInbox handOffs;
};

} // namespace sorapp
