#include "CommandLineFiles.h"
#include "SorlinApplication.h"

JUCE_CREATE_APPLICATION_DEFINE (sorapp::SorlinApplication)

// JUCE's standard start, with one difference: the arguments are taken here, byte for byte, and
// JUCE is given the program's name only. JUCE would read them as UTF-8 into its own strings, which
// misreads a file name that is not UTF-8 and, for an overlong sequence, writes past the string it
// allocated.
extern "C" int main (int argc, char* argv[])
{
    sorapp::SorlinApplication::setArguments (sorapp::argumentsFromArgv (argc, argv));

    const char* programOnly[] { argc > 0 ? argv[0] : "brevant-sorlin", nullptr };
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (1, programOnly);
}
