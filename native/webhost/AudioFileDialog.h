#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace webhost
{

/**
    The "open audio files" dialog (one file, or several), returning every chosen name intact.

    JUCE's own route to the desktop's dialog splits zenity's answer on ":", which mangles any name
    containing one. Here zenity (when installed) is started directly with "//" as the separator:
    the paths it prints are absolute and normalised, so "//" never occurs inside one, whatever
    characters the names hold (colons, newlines, quotes). Without zenity, JUCE's built-in file
    browser is used, which hands over juce::File objects and splits nothing.

    Message thread only. Destroying the dialog closes it without calling back.
*/
class AudioFileDialog
{
public:
    /** Receives the chosen files on the message thread; empty when cancelled or failed. */
    using Callback = std::function<void (const juce::Array<juce::File>&)>;

    enum class Route
    {
        automatic, ///< zenity when it is on the PATH, else the built-in browser
        zenity,    ///< the desktop dialog through zenity
        builtIn    ///< JUCE's own file browser window
    };

    enum class Selection
    {
        multipleFiles, ///< any number of existing files (the application)
        oneFile        ///< exactly one existing file (the reference plug-in)
    };

    /** patterns: semicolon-separated wildcards ("*.wav;*.mp3"). startFolder may be empty. */
    AudioFileDialog (juce::String title, juce::File startFolder, juce::String patterns, Route route = Route::automatic,
                     Selection selection = Selection::multipleFiles);
    ~AudioFileDialog();

    /** Opens the dialog and returns at once; callback runs once when it closes. Call once. */
    void launchAsync (Callback callback);

    /** The arguments zenity is started with (after the program name). For tests. */
    juce::StringArray zenityArguments() const;

    /** Splits zenity's output (paths joined by "//", one newline at the end) into files. Pure. */
    static juce::Array<juce::File> parseZenityOutput (const juce::String& output);

    /** True when an executable "zenity" is on the PATH. Any thread. */
    static bool zenityIsAvailable();

private:
    class ZenityRun;

    juce::String title, patterns;
    juce::File startFolder;
    Route route;
    Selection selection;
    std::unique_ptr<ZenityRun> zenityRun;
    std::unique_ptr<juce::FileChooser> builtInChooser;
};

} // namespace webhost
