/* Preloaded into the Ardour processes the tests start (LD_PRELOAD): when a fatal signal ends one (glibc's
   heap check aborts, a segmentation fault), the stack of the thread it hit is written to standard error,
   one "brevant-crash-frame: " line per frame with the file of the module the frame's code is in, before
   the process ends as it would have. The tests read it to tell the host's own faults from ours: a frame
   in one of our bundles is never taken for the host's. */
#define _GNU_SOURCE
#include <execinfo.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

static void writeText (const char* text)
{
    ssize_t ignored = write (STDERR_FILENO, text, strlen (text));
    (void) ignored;
}

static void reportStack (int signalNumber)
{
    void* frames[128];
    const int count = backtrace (frames, 128);

    /* backtrace_symbols_fd writes "module(symbol+offset) [address]" per frame and allocates nothing,
       which matters in a process whose heap is damaged. */
    writeText ("brevant-crash-signal: ");
    writeText (strsignal (signalNumber));
    writeText ("\n");
    for (int i = 0; i < count; ++i)
    {
        writeText ("brevant-crash-frame: ");
        backtrace_symbols_fd (frames + i, 1, STDERR_FILENO);
    }
    writeText ("brevant-crash-end\n");

    signal (signalNumber, SIG_DFL);
    raise (signalNumber);
}

__attribute__ ((constructor)) static void installCrashStack (void)
{
    /* The first backtrace loads the unwinder, which allocates: done here, not in a damaged process. */
    void* warmUp[4];
    backtrace (warmUp, 4);

    const int fatal[] = { SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE };
    for (size_t i = 0; i < sizeof fatal / sizeof fatal[0]; ++i)
    {
        struct sigaction action;
        memset (&action, 0, sizeof action);
        action.sa_handler = reportStack;
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigemptyset (&action.sa_mask);
        sigaction (fatal[i], &action, NULL);
    }
}
