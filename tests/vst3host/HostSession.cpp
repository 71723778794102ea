/*
 * Parses and dispatches the test host's text commands, one handle call per line, building each
 * JSON answer from DynamicObjects. Commands that need no instance are tried first. Any other
 * command needs its second word to name a live instance in plugins, keyed by ids from nextId that
 * are never reused. Most commands reply before returning. "window" replies later from the message
 * loop, after its reference window's first paint, and "quit" replies before calling onQuit.
 */
#include "HostSession.h"

#include "ChildCensus.h"
#include "FactoryProbe.h"
#include "SyntheticInput.h"
#include "XErrorCounter.h"

#include <time.h>
#include <unistd.h>

namespace vst3host
{

// Seconds and nanoseconds combined into one millisecond value: 2 s and 500000 ns give 2000.5.
double monotonicMs() noexcept
{
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    return (double) now.tv_sec * 1000.0 + (double) now.tv_nsec / 1.0e6;
}

namespace
{
    using Object = juce::DynamicObject::Ptr;

    // Every answer starts from an object whose "ok" is set, so callers only add the command's own
    // fields.
    Object answer (bool ok = true)
    {
        Object o (new juce::DynamicObject());
        o->setProperty ("ok", ok);
        return o;
    }

    juce::var failure (const juce::String& message)
    {
        auto o = answer (false);
        o->setProperty ("error", message);
        return juce::var (o.get());
    }

    // Properties of more overwrite any of the same name already in o; a more that is not an object
    // (void, a number) adds nothing.
    juce::var merged (Object o, const juce::var& more)
    {
        if (auto* extra = more.getDynamicObject())
            for (const auto& p : extra->getProperties())
                o->setProperty (p.name, p.value);

        return juce::var (o.get());
    }

    juce::var toArray (const juce::Array<int>& values)
    {
        juce::Array<juce::var> a;

        for (auto v : values)
            a.add (v);

        return a;
    }

    /** A plain window of an editor's size that reports its first paint: the reference for how long
        any window takes to show something in this host on this display. */
    class ReferenceWindow : public juce::Component
    {
    public:
        explicit ReferenceWindow (std::function<void()> onFirstPaint) : firstPaint (std::move (onFirstPaint))
        {
            setOpaque (true);
            setSize (1448, 968);
            setTopLeftPosition (40, 20);
        }

        // std::exchange clears firstPaint, so later repaints do nothing. callAsync runs the
        // callback after paint has returned, which matters because that callback deletes this
        // window.
        void paint (juce::Graphics& g) override
        {
            g.fillAll (juce::Colour (0xffdcd7cf));

            if (firstPaint != nullptr)
                juce::MessageManager::callAsync (std::exchange (firstPaint, nullptr));
        }

    private:
        std::function<void()> firstPaint;
    };
}

HostSession::HostSession()
{
    formats.addFormat (new juce::VST3PluginFormat());
}

HostSession::~HostSession()
{
    // Deletes every instance in the body, before any member is destroyed.
    plugins.clear();
}

HostedPlugin* HostSession::find (const juce::String& id)
{
    // A word that is not a number gives 0, and ids start at 1, so it never matches.
    const auto it = plugins.find (id.getIntValue());
    return it != plugins.end() ? it->second.get() : nullptr;
}

void HostSession::handle (const juce::String& line, Reply reply)
{
    // Double quotes keep a quoted word whole and unquoted strips them: load "/a b/x.vst3"
    // rate=44100 gives three words.
    auto words = juce::StringArray::fromTokens (line, " ", "\"");

    for (auto& w : words)
        w = w.unquoted();

    if (words.isEmpty())
        return reply (failure ("empty command"));

    const auto& command = words[0];
    // The first word beginning with key= wins, and its text after the first "=" is returned: for
    // "block=256" that is "256".
    const auto option = [&] (const juce::String& key, const juce::String& fallback)
    {
        for (const auto& w : words)
            if (w.startsWith (key + "="))
                return w.fromFirstOccurrenceOf ("=", false, false);

        return fallback;
    };

    if (command == "probe" && words.size() == 2)
        return reply (merged (answer(), probeFactory (juce::File (words[1]))));

    if (command == "load" && words.size() >= 2)
    {
        juce::String error;
        const auto rate = option ("rate", "48000").getDoubleValue();
        const auto block = option ("block", "512").getIntValue();
        const auto channels = option ("channels", "2").getIntValue();

        if (rate <= 0.0 || block <= 0 || (channels != 1 && channels != 2))
            return reply (failure ("bad rate, block size or channels"));

        auto plugin = HostedPlugin::load (formats, juce::File (words[1]), rate, block, channels, error);

        if (plugin == nullptr)
            return reply (failure (error));

        // The id is taken only after a successful load, so failed loads use up no ids.
        const int id = nextId++;
        auto o = answer();
        o->setProperty ("id", id);
        // describe is read before the move, which empties plugin.
        const auto description = plugin->describe();
        plugins[id] = std::move (plugin);
        return reply (merged (o, description));
    }

    if (command == "helpers")
    {
        const auto census = countHelpers (getpid());
        auto o = answer();
        o->setProperty ("running", toArray (census.running));
        o->setProperty ("zombies", toArray (census.zombies));
        return reply (juce::var (o.get()));
    }

    if (command == "maps")
    {
        const auto found = mappedLibrariesMatching ({ "libgtk", "libgdk", "libglib", "libgobject", "libgio", "libwebkit", "libjavascriptcore" });
        auto o = answer();
        o->setProperty ("libraries", juce::var (found));
        return reply (juce::var (o.get()));
    }

    if (command == "xerrors")
        return reply (merged (answer(), xErrorCounts()));

    if (command == "pid")
    {
        auto o = answer();
        o->setProperty ("pid", (int) getpid());
        return reply (juce::var (o.get()));
    }

    if (command == "window")
    {
        // The window lives in a shared holder that the paint callback captures, so the callback
        // can delete the window that owns it and still keep the holder alive until it returns.
        auto window = std::make_shared<std::unique_ptr<ReferenceWindow>>();
        const auto t0 = monotonicMs();

        *window = std::make_unique<ReferenceWindow> ([window, t0, reply]
        {
            const auto painted = monotonicMs();
            window->reset();
            const auto closed = monotonicMs();
            auto o = answer();
            o->setProperty ("firstPaintMs", painted - t0);
            o->setProperty ("closeMs", closed - painted);
            reply (juce::var (o.get()));
        });
        (*window)->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        (*window)->setVisible (true);
        // No reply here; the first-paint callback sends it, with both times measured from t0.
        return;
    }

    if (command == "key" && words.size() == 2)
    {
        if (! input::pressKey (words[1]))
            return reply (failure ("no such key, or no display with XTEST: " + words[1]));

        return reply (juce::var (answer().get()));
    }

    if (command == "quit")
    {
        // Instances are deleted before answering, so onQuit runs with none left.
        plugins.clear();
        reply (juce::var (answer().get()));

        if (onQuit != nullptr)
            onQuit (words.size() > 1 && words[1] == "unload");

        return;
    }

    // Commands about one instance.
    auto* plugin = words.size() >= 2 ? find (words[1]) : nullptr;

    if (plugin == nullptr)
        return reply (failure ("unknown command or instance: " + line));

    if (command == "play")
    {
        const auto signal = parseSignal (option ("signal", "sine:997:-20"));
        auto script = parseTransportScript (option ("script", ""));

        if (! signal.has_value() || ! script.has_value())
            return reply (failure ("bad signal or script"));

        // blocks defaults to 0 and capture to -1, both read as 64-bit values; play returns false
        // while a run is already going.
        if (! plugin->play (*signal, std::move (*script), option ("blocks", "0").getLargeIntValue(),
                            option ("capture", "-1").getLargeIntValue()))
            return reply (failure ("already playing"));

        return reply (juce::var (answer().get()));
    }

    if (command == "stats" || command == "stop")
    {
        const auto statistics = command == "stop" ? plugin->stop() : plugin->statistics();
        return reply (merged (answer(), statistics));
    }

    if (command == "open" || command == "close")
    {
        const auto t0 = monotonicMs();
        // open passes the instance id less one, 0 for the first instance; t0 and ms bracket only
        // the open or close call itself.
        const auto done = command == "open" ? plugin->openEditor (words[1].getIntValue() - 1) : plugin->closeEditor();
        auto o = answer (done);
        o->setProperty ("t0", t0);
        o->setProperty ("ms", monotonicMs() - t0);

        if (! done)
            o->setProperty ("error", command == "open" ? "no editor, or one is open" : "no editor open");

        if (done && command == "open")
        {
            // Bounds are read after a successful open, from the editor that now exists.
            const auto bounds = plugin->editorScreenBounds();
            o->setProperty ("x", bounds.getX());
            o->setProperty ("y", bounds.getY());
            o->setProperty ("width", bounds.getWidth());
            o->setProperty ("height", bounds.getHeight());
            o->setProperty ("window", plugin->editorNativeWindow());
        }

        return reply (juce::var (o.get()));
    }

    if (command == "resize" && words.size() == 4)
    {
        // An empty size means the editor refused, so "ok" is false but the width and height are
        // still sent.
        const auto size = plugin->resizeEditor (words[2].getIntValue(), words[3].getIntValue());
        auto o = answer (! size.isEmpty());
        o->setProperty ("width", size.getWidth());
        o->setProperty ("height", size.getHeight());
        return reply (juce::var (o.get()));
    }

    if (command == "click" && words.size() == 4)
    {
        const auto bounds = plugin->editorScreenBounds();
        const juce::Point<int> point (words[2].getIntValue(), words[3].getIntValue());

        // The point is in editor-local coordinates. With the editor at (100, 50) and 800×600 in
        // size, point (10, 20) passes and becomes screen point (110, 70).
        if (! bounds.withZeroOrigin().contains (point))
            return reply (failure ("the point is not on an open editor"));

        const auto onScreen = bounds.getPosition() + point;

        if (! input::clickAt (onScreen.x, onScreen.y))
            return reply (failure ("no display with XTEST"));

        auto o = answer();
        o->setProperty ("screenX", onScreen.x);
        o->setProperty ("screenY", onScreen.y);
        return reply (juce::var (o.get()));
    }

    if (command == "set" && words.size() == 4)
    {
        const auto value = words[3].getFloatValue();

        // Only digits and dots are allowed, which rules out signs and exponents: "0.5" passes,
        // while "-0.1" and "1.5" fail, as do indices the plug-in rejects.
        if (words[3].isEmpty() || ! words[3].containsOnly ("0123456789.") || value > 1.0f
            || ! plugin->setParameter (words[2].getIntValue(), value))
            return reply (failure ("no such parameter, or not a value from 0 to 1"));

        return reply (juce::var (answer().get()));
    }

    if (command == "params")
        return reply (merged (answer(), plugin->takeParameterChanges()));

    if (command == "save")
    {
        // The saved state is reduced to its component part before encoding, which matches what
        // restore gives back to the plug-in.
        const auto state = HostedPlugin::componentStateOf (plugin->saveState());
        auto o = answer();
        o->setProperty ("component", juce::Base64::toBase64 (state.getData(), state.getSize()));
        return reply (juce::var (o.get()));
    }

    if (command == "restore" && words.size() <= 3)
    {
        juce::MemoryOutputStream state;

        // With only two words, state stays empty and an empty block is restored.
        if (words.size() == 3 && ! juce::Base64::convertFromBase64 (state, words[2]))
            return reply (failure ("not base64"));

        plugin->restoreComponentState (state.getMemoryBlock());
        return reply (juce::var (answer().get()));
    }

    if (command == "setstate" && words.size() >= 3)
    {
        // The words without the option, which may stand anywhere after the stream.
        juce::StringArray fixed;
        // The first three words always stay, and later answer= words are dropped: setstate 3 plain
        // answer=zeros QUJD leaves setstate, 3, plain, QUJD.
        for (int i = 0; i < words.size(); ++i)
            if (i < 3 || ! words[i].startsWith ("answer="))
                fixed.add (words[i]);

        // More than one base64 word, or more than one answer= word, is rejected.
        if (fixed.size() > 4 || words.size() - fixed.size() > 1)
            return reply (failure ("usage: setstate <id> <stream> [answer=<answer>] [<base64>]"));

        const auto kind = parseStateStreamKind (fixed[2]);
        const auto streamAnswer = parseStreamAnswer (option ("answer", "honest"));
        juce::MemoryOutputStream state;

        if (! kind.has_value())
            return reply (failure ("no such stream: " + fixed[2]));

        if (! streamAnswer.has_value())
            return reply (failure ("no such answer: " + option ("answer", "")));

        if (fixed.size() == 4 && ! juce::Base64::convertFromBase64 (state, fixed[3]))
            return reply (failure ("not base64"));

        // A void outcome is the only sign that the instance has no IComponent; any other result is
        // merged into the answer.
        const auto outcome = plugin->setStateThroughStream (state.getMemoryBlock(), *kind, *streamAnswer);

        if (outcome.isVoid())
            return reply (failure ("the instance has no IComponent"));

        return reply (merged (answer(), outcome));
    }

    if (command == "unload")
    {
        // The instance was found above, so this erase always deletes one, and its editor with it.
        plugins.erase (words[1].getIntValue());
        return reply (juce::var (answer().get()));
    }

    // Reached by an instance command whose word count does not fit, or by a name no branch knows.
    reply (failure ("unknown command: " + line));
}

} // namespace vst3host
