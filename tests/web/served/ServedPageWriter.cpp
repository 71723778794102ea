#include "ServedPageWriter.h"

#include "StrictJson.h"

#include <iostream>

namespace servedpage
{

int writeServedPage (int argc, char** argv, const juce::String& pageName, const Provider& provider,
                     const webhost::AssetTable& table)
{
    if (argc < 2)
    {
        std::cerr << "usage: " << argv[0] << " <folder> <request path>...\n";
        return 1;
    }

    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    folder.deleteRecursively();

    if (! folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    juce::StringArray paths { "/", "", "/favicon.ico" };

    for (int i = 2; i < argc; ++i)
        paths.addIfNotAlreadyThere (juce::String::fromUTF8 (argv[i]));

    juce::Array<juce::var> resources, notFound;
    juce::StringArray reached;

    for (int i = 0; i < paths.size(); ++i)
    {
        const auto& path = paths[i];
        const auto answer = provider (path);

        if (! answer.has_value())
        {
            notFound.add (path);
            continue;
        }

        const auto fileName = "r" + juce::String (i).paddedLeft ('0', 2);

        const auto file = folder.getChildFile (fileName);
        const bool written = answer->data.empty() ? file.create().wasOk()
                                                  : file.replaceWithData (answer->data.data(), answer->data.size());

        if (! written)
        {
            std::cerr << "cannot write " << fileName << "\n";
            return 1;
        }

        auto* entry = new juce::DynamicObject();
        entry->setProperty ("path", path);
        entry->setProperty ("file", fileName);
        entry->setProperty ("mimeType", answer->mimeType);
        entry->setProperty ("size", (int) answer->data.size());
        resources.add (juce::var (entry));
        reached.add (path.fromLastOccurrenceOf ("/", false, false));
    }

    for (int i = 0; i < table.size; ++i)
    {
        if (! reached.contains (table.fileNames[i]))
        {
            std::cerr << pageName << ": no requested path reaches the asset table's " << table.fileNames[i]
                      << "; add the path the page uses for it\n";
            return 1;
        }
    }

    auto* manifest = new juce::DynamicObject();
    manifest->setProperty ("page", pageName);
    manifest->setProperty ("resources", resources);
    manifest->setProperty ("notFound", notFound);

    if (! folder.getChildFile ("manifest.json").replaceWithText (webhost::toStrictJson (juce::var (manifest))))
    {
        std::cerr << "cannot write the manifest\n";
        return 1;
    }

    return 0;
}

} // namespace servedpage
