#pragma once

namespace webhost
{

/**
    Swallows the X errors that JUCE's requests raise while it is alive, instead of letting them
    reach the process's error handler (a plug-in host's, which may log them, count them or end the
    process). For work on windows of another process that may be gone already: a browser helper
    that died first takes its embedded window with it, and JUCE's XEmbed teardown then raises
    BadWindow errors.

    Installs its handler on construction and, after syncing with the server so that every error of
    the work has arrived, restores the previous one on destruction. Errors of other requests that
    arrive meanwhile go on to the previous handler. Does nothing without an X display.
    Message thread; not nestable with other traps that replace the handler.
*/
class ScopedX11ErrorTrap
{
public:
    ScopedX11ErrorTrap();
    ~ScopedX11ErrorTrap();

    ScopedX11ErrorTrap (const ScopedX11ErrorTrap&) = delete;
    ScopedX11ErrorTrap& operator= (const ScopedX11ErrorTrap&) = delete;

    /** Errors swallowed so far. */
    int getNumErrors() const noexcept;

private:
    void* display = nullptr;
    void* previousHandler = nullptr;
};

} // namespace webhost
