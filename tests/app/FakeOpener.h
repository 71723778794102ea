#pragma once

#include "DesktopOpener.h"
#include "TestSupport.h"

#include <sys/stat.h>

namespace sortest
{

/** A stand-in opener that writes its arguments, one per line, to a file. */
class FakeOpener
{
public:
    FakeOpener()
    {
        script.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + log.getFullPathName() + ".tmp\"\n"
                                "mv \"" + log.getFullPathName() + ".tmp\" \"" + log.getFullPathName() + "\"\n",
                                false, false, "\n");
        chmod (script.getFullPathName().toRawUTF8(), 0700);
        webhost::setDesktopOpenerProgram (script.getFullPathName());
    }

    ~FakeOpener() { webhost::setDesktopOpenerProgram ("xdg-open"); }

    /** Whether the opener ran (and finished) within timeoutMs. */
    bool ranWithin (int timeoutMs) const
    {
        return sortest::pumpUntil ([this] { return log.existsAsFile(); }, timeoutMs);
    }

    /** The arguments of the last run, once it finished. */
    juce::StringArray waitForArguments() const
    {
        sortest::pumpUntil ([this] { return log.existsAsFile(); }, 5000);
        juce::StringArray lines;
        lines.addLines (log.loadFileAsString());
        lines.removeEmptyStrings (false);
        return lines;
    }

    sortest::TempFolder temp;
    juce::File script = temp.child ("opener.sh"), log = temp.child ("arguments.txt");
};

} // namespace sortest
