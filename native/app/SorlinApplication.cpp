#include "SorlinApplication.h"

#include "CommandLineFiles.h"

#include <cstdio>

namespace sorapp
{

SorlinApplication::~SorlinApplication()
{
    instance.reset();
    mainWindow.reset();
}

juce::StringArray& SorlinApplication::arguments()
{
    static juce::StringArray given;
    return given;
}

void SorlinApplication::setArguments (juce::StringArray given)
{
    arguments() = std::move (given);
}

void SorlinApplication::initialise (const juce::String&)
{
    const auto files = parseCommandLineFiles (arguments(), juce::File::getCurrentWorkingDirectory());

    if (const auto folder = SingleInstance::defaultFolder())
    {
        auto claim = SingleInstance::claim (*folder, files);

        if (claim.handedOff)
        {
            quit();
            return;
        }

        instance = std::move (claim.primary);

        // At once, before anything that may take a while (the display, the window, the audio
        // output): a later launch waits only seconds for its answer. Its files wait in the inbox
        // until the window exists.
        if (instance != nullptr)
            instance->startListening ([this] (const juce::Array<juce::File>& handedOver) { handOffs.receive (handedOver); });
    }

    // Handing files over needs no display (a launch from a terminal without one still reaches the
    // running window); a window of our own does.
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
    {
        std::fprintf (stderr, "Brevant Sorlin: no graphical display could be opened (is DISPLAY set?).\n");
        setApplicationReturnValue (1);
        quit();
        return;
    }

    if (instance == nullptr)
        std::fprintf (stderr, "Brevant Sorlin: no per-user instance channel; running on its own.\n");

    mainWindow = std::make_unique<MainWindow>();

    if (! files.isEmpty())
        mainWindow->getComponent()->addFiles (files);

    handOffs.open ([this] (const juce::Array<juce::File>& handedOver)
                   { openFilesFromAnotherInstance (mainWindow.get(), handedOver); });
}

void SorlinApplication::shutdown()
{
    handOffs.close();
    instance.reset();
    mainWindow.reset();
}

void SorlinApplication::systemRequestedQuit()
{
    quit();
}

void SorlinApplication::openFilesFromAnotherInstance (MainWindow* window, const juce::Array<juce::File>& files)
{
    if (window == nullptr || files.isEmpty())
        return;

    window->getComponent()->addFiles (files);
    window->toFront (true);
}

} // namespace sorapp
