#pragma once

#include "FrameCodec.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace webhost
{

/**
    Frames over the socket to a browser helper, handled on the message thread: reads are driven by
    JUCE's event loop, writes never block (what the socket does not take now is sent by a timer).
    The end of the stream, a read error or a broken frame closes the connection and is reported
    once; a write error only stops the writing, so that what the helper wrote before it went is
    still read.

    A frame handler may destroy this object; nothing touches it afterwards. Message thread only.
*/
class HelperConnection : private juce::Timer
{
public:
    /** socket: connected, non-blocking; not owned (its owner closes it after this is gone). */
    HelperConnection (int socket, std::function<void (Frame&&)> onFrame, std::function<void()> onClosed);
    ~HelperConnection() override;

    /** Queues one frame; sent in order. Ignored once closed. Allocates. */
    void send (const juce::String& json, const std::string& body = {});

    bool isOpen() const noexcept { return open; }

private:
    void readAvailable();
    void flush();
    void close();
    void timerCallback() override;

    int socket;
    bool open = true, writable = true;
    std::string outgoing;
    FrameDecoder decoder;
    std::function<void (Frame&&)> onFrame;
    std::function<void()> onClosed;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
};

} // namespace webhost
