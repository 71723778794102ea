// brevant-vst3-host: a VST3 host for tests. Reads commands from stdin, one per line, and answers
// each with one line of JSON on stdout (HostSession.h lists them); ends at "quit" or at the end of
// its input. Runs JUCE's message loop on the main thread, as a host's GUI thread.

#include "ChildCensus.h"
#include "HostSession.h"
#include "XErrorCounter.h"

#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <thread>
#include <unistd.h>

namespace
{
/** What real hosts hand on to whatever runs inside them, so that tests see whether a plug-in
    passes it on to the programs it starts: a descriptor without close-on-exec (number 50), a
    blocked signal (SIGUSR2) and an ignored one (SIGPIPE). */
void behaveLikeAHost()
{
    int pipeEnds[2];

    if (pipe (pipeEnds) == 0)
    {
        dup2 (pipeEnds[0], 50);
        close (pipeEnds[0]);
        close (pipeEnds[1]);
    }

    sigset_t blocked;
    sigemptyset (&blocked);
    sigaddset (&blocked, SIGUSR2);
    pthread_sigmask (SIG_BLOCK, &blocked, nullptr);
    std::signal (SIGPIPE, SIG_IGN);
}

void writeLine (const juce::var& answer)
{
    const auto text = juce::JSON::toString (answer, true).toStdString();
    std::fwrite (text.data(), 1, text.size(), stdout);
    std::fputc ('\n', stdout);
    std::fflush (stdout);
}
} // namespace

int main()
{
    vst3host::installXErrorCounter();
    behaveLikeAHost();

    auto gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    auto session = std::make_unique<vst3host::HostSession>();
    bool unloadModules = false;
    session->onQuit = [&unloadModules] (bool unload)
    {
        unloadModules = unload;
        juce::MessageManager::getInstance()->stopDispatchLoop();
    };

    auto* session_ = session.get();
    std::thread reader ([session_]
    {
        std::string line;

        while (std::getline (std::cin, line))
            juce::MessageManager::callAsync ([session_, text = juce::String::fromUTF8 (line.c_str())]
            {
                session_->handle (text.trim(), writeLine);
            });

        juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    });

    juce::MessageManager::getInstance()->runDispatchLoop();

    session.reset();

    if (unloadModules)
    {
        // JUCE's plug-in format keeps every module it loaded until JUCE shuts down: then it calls
        // each module's ModuleExit and unloads it.
        gui.reset();
        const auto census = vst3host::countHelpers (getpid());
        const auto toVar = [] (const juce::Array<int>& pids)
        {
            juce::Array<juce::var> list;
            for (const auto pid : pids)
                list.add (pid);
            return juce::var (list);
        };
        auto o = juce::DynamicObject::Ptr (new juce::DynamicObject());
        o->setProperty ("ok", true);
        o->setProperty ("running", toVar (census.running));
        o->setProperty ("zombies", toVar (census.zombies));
        // The plug-in modules are named after their bundles ("Brevant Calden.so").
        o->setProperty ("mapped", vst3host::mappedLibrariesMatching ({ "Brevant " }));
        writeLine (juce::var (o.get()));
    }

    // The reader may still wait for a line that never comes.
    reader.detach();
    std::fflush (stdout);
    _exit (0);
}
