#include "AudioFileDialog.h"

#include "ChildOutputReader.h"

#include <unistd.h>

#include <cstdlib>

namespace sorapp
{
namespace
{
    // Paths that zenity prints are absolute and normalised: "//" cannot occur inside one.
    const juce::String zenitySeparator ("//");

    constexpr int multipleFilesFlags = juce::FileBrowserComponent::openMode
                                     | juce::FileBrowserComponent::canSelectFiles
                                     | juce::FileBrowserComponent::canSelectMultipleItems;
}

/** One running zenity: the process with its output reader, and the result delivery. */
class AudioFileDialog::ZenityRun
{
public:
    ZenityRun (const juce::StringArray& arguments, Callback callbackIn)
        : callback (std::make_shared<Callback> (std::move (callbackIn)))
    {
        webhost::SpawnRequest request;
        request.arguments.push_back ("zenity");
        request.searchPath = true;

        for (const auto& a : arguments)
            request.arguments.push_back (a.toStdString());

        // The reader's thread gets its own weak reference, made here: it never reads a member
        // that the message thread changes.
        std::weak_ptr<Callback> target = callback;
        reader = webhost::ChildOutputReader::start (std::move (request), [target] (std::optional<int> exitCode, std::string output)
        {
            const bool chosen = exitCode == 0;
            deliver (target, chosen ? parseZenityOutput (juce::String::fromUTF8 (output.data(), (int) output.size()))
                                    : juce::Array<juce::File>());
        });

        if (reader == nullptr)
            deliver (target, {});
    }

    ~ZenityRun()
    {
        // The dialog is being discarded and holds nothing worth saving: the reader kills zenity
        // and is joined, so nothing is delivered from here on.
        reader.reset();
        callback.reset();
    }

private:
    static void deliver (std::weak_ptr<Callback> target, juce::Array<juce::File> files)
    {
        juce::MessageManager::callAsync ([target = std::move (target), files = std::move (files)]
        {
            if (auto live = target.lock())
                if (*live)
                    (*live) (files);
        });
    }

    std::shared_ptr<Callback> callback;
    std::unique_ptr<webhost::ChildOutputReader> reader;
};

AudioFileDialog::AudioFileDialog (juce::String titleIn, juce::File startFolderIn, juce::String patternsIn, Route routeIn)
    : title (std::move (titleIn)), patterns (std::move (patternsIn)), startFolder (std::move (startFolderIn)), route (routeIn)
{
    if (route == Route::automatic)
        route = zenityIsAvailable() ? Route::zenity : Route::builtIn;
}

AudioFileDialog::~AudioFileDialog() = default;

void AudioFileDialog::launchAsync (Callback callback)
{
    jassert (zenityRun == nullptr && builtInChooser == nullptr);

    if (route == Route::zenity)
    {
        zenityRun = std::make_unique<ZenityRun> (zenityArguments(), std::move (callback));
        return;
    }

    builtInChooser = std::make_unique<juce::FileChooser> (title, startFolder, patterns, false);
    builtInChooser->launchAsync (multipleFilesFlags, [callback = std::move (callback)] (const juce::FileChooser& chooser)
    {
        if (callback)
            callback (chooser.getResults());
    });
}

juce::StringArray AudioFileDialog::zenityArguments() const
{
    // GTK's patterns match case-sensitively, so the upper-case spellings common on other
    // systems' files ("TAKE.WAV") are offered too.
    juce::StringArray lower, upper;
    lower.addTokens (patterns, ";", {});
    lower.removeEmptyStrings();

    for (const auto& p : lower)
        upper.add (p.toUpperCase());

    juce::StringArray arguments { "--file-selection", "--multiple", "--separator=" + zenitySeparator,
                                  "--title=" + title,
                                  "--file-filter=Audio files | " + lower.joinIntoString (" ") + " " + upper.joinIntoString (" "),
                                  "--file-filter=All files | *" };

    if (startFolder != juce::File() && startFolder.isDirectory())
        arguments.add ("--filename=" + startFolder.getFullPathName() + "/");

    return arguments;
}

juce::Array<juce::File> AudioFileDialog::parseZenityOutput (const juce::String& output)
{
    auto text = output.endsWithChar ('\n') ? output.dropLastCharacters (1) : output;
    juce::Array<juce::File> files;

    while (text.isNotEmpty())
    {
        const auto split = text.indexOf (zenitySeparator);
        const auto path = split < 0 ? text : text.substring (0, split);

        if (path.startsWithChar ('/'))
            files.add (juce::File (path));

        if (split < 0)
            break;

        text = text.substring (split + zenitySeparator.length());
    }

    return files;
}

bool AudioFileDialog::zenityIsAvailable()
{
    const auto* path = std::getenv ("PATH");

    if (path == nullptr)
        return false;

    for (const auto& folder : juce::StringArray::fromTokens (path, ":", {}))
        if (folder.startsWithChar ('/') && ::access ((folder + "/zenity").toRawUTF8(), X_OK) == 0)
            return true;

    return false;
}

} // namespace sorapp
