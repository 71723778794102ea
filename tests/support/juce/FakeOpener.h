#pragma once

#include "DesktopOpener.h"
#include "support/MessagePump.h"
#include "support/juce/TempFolder.h"

#include <sys/stat.h>

namespace bmtest
{

/** A stand-in desktop opener that writes its arguments, one per line, to a file; installed for
    this object's life. Message thread. */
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
        return pumpMessagesUntil ([this] { return log.existsAsFile(); }, timeoutMs);
    }

    /** The arguments of the last run, once it finished. */
    juce::StringArray waitForArguments() const
    {
        pumpMessagesUntil ([this] { return log.existsAsFile(); });
        juce::StringArray lines;
        lines.addLines (log.loadFileAsString());
        lines.removeEmptyStrings (false);
        return lines;
    }

    TempFolder temp;
    juce::File script = temp.child ("opener.sh"), log = temp.child ("arguments.txt");
};

} // namespace bmtest
