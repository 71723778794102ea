// The browser helper: shows one page in WebKitGTK inside a GtkPlug that the owner embeds, and
// relays everything between the page and the owner over the socket it inherits.
//
// Usage: brevant-webview-helper --fd <socket fd> --parent <owner pid>

#include "BridgeScript.h"
#include "Channel.h"
#include "FileDropRelay.h"
#include "JsonText.h"
#include "PageView.h"

#include <gtk/gtkx.h>
#include <glib-unix.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
using namespace brevanthelper;

struct Arguments
{
    int fd = -1;
    long parent = 0;
};

// Reads the arguments as flag and value pairs, so a lone trailing argument is never looked at. For
// example, "--fd 5 --parent 1234" gives fd 5 and parent 1234. "--fd 5x" fails because strtol stops
// at the x, and an unknown flag also fails. A repeated flag keeps its last value. Only fd is
// required: "--fd -1" parses but fails the final check.
bool parseArguments (int argc, char** argv, Arguments& out)
{
    for (int i = 1; i + 1 < argc; i += 2)
    {
        char* end = nullptr;
        const long value = std::strtol (argv[i + 1], &end, 10);

        if (end == argv[i + 1] || *end != 0)
            return false;

        if (std::strcmp (argv[i], "--fd") == 0)          out.fd = static_cast<int> (value);
        else if (std::strcmp (argv[i], "--parent") == 0) out.parent = value;
        else return false;
    }

    return out.fd >= 0;
}

GdkRGBA parseColour (const JsonObject& settings)
{
    // The background number is read as ARGB, and the default 0xffffffff is opaque white. For
    // example, 0x80ff0000 gives red 1.0, green 0, blue 0 and alpha 128/255, about 0.5.
    const auto argb = static_cast<unsigned long> (settings.getNumber ("background", 0xffffffff));
    return { ((argb >> 16) & 0xff) / 255.0, ((argb >> 8) & 0xff) / 255.0, (argb & 0xff) / 255.0, ((argb >> 24) & 0xff) / 255.0 };
}

std::string dragReport (const char* kind, const std::vector<std::string>& files, int x, int y)
{
    // Every string goes through jsonString, so file names with quotes or backslashes stay valid
    // JSON. An empty file list gives "files":[].
    std::string json = "{\"type\":\"drag\",\"kind\":" + jsonString (kind) + ",\"x\":" + std::to_string (x)
                     + ",\"y\":" + std::to_string (y) + ",\"files\":[";

    for (std::size_t i = 0; i < files.size(); ++i)
        json += (i > 0 ? "," : "") + jsonString (files[i]);

    return json + "]}";
}

gboolean quitLoop (gpointer)
{
    // This serves as both idle callback and signal handler. Removing the source means each
    // g_idle_add quits at most once.
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

std::string errorReport (const std::string& reason)
{
    return "{\"type\":\"error\",\"message\":" + jsonString (reason) + "}";
}

/** Tells the owner why the page cannot be shown, before the main loop (and its channel) exists. */
void reportErrorBlocking (int fd, const std::string& reason)
{
    const auto frame = webhost::encodeFrame (errorReport (reason));

    // Partial sends resume from the offset, and EINTR retries. A failed or zero-byte send gives up
    // silently, since there is no other way left to reach the owner. MSG_NOSIGNAL keeps a closed
    // socket from raising SIGPIPE.
    for (std::size_t sent = 0; sent < frame.size();)
    {
        const auto n = ::send (fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            return;

        sent += static_cast<std::size_t> (n);
    }
}
}

int main (int argc, char** argv)
{
    Arguments args;

    if (! parseArguments (argc, argv, args))
        return 64;

    // Die with the owner even if it is killed outright; the end of the socket covers the rest.
    prctl (PR_SET_PDEATHSIG, SIGTERM);

    // If a parent id was given but our parent differs, the owner ended before the death signal was
    // armed. Quit quietly.
    if (args.parent != 0 && getppid() != static_cast<pid_t> (args.parent))
        return 0;

    // Writes to a socket the owner has closed then fail with an error instead of ending the
    // process.
    std::signal (SIGPIPE, SIG_IGN);

    // Embedding is X11 (XEmbed), whatever the session prefers.
    gdk_set_allowed_backends ("x11");

    if (! gtk_init_check (nullptr, nullptr))
    {
        const char* display = std::getenv ("DISPLAY");
        reportErrorBlocking (args.fd, display != nullptr && *display != 0
                                          ? "WebKitGTK could not open the display " + jsonString (display)
                                          : std::string ("WebKitGTK found no display to open (DISPLAY is not set)"));
        return 69;
    }

    webhost::Frame initFrame;

    // The first frame must be init, read before any loop exists. If the socket ends first, exit
    // quietly.
    if (! readOneFrameBlocking (args.fd, initFrame))
        return 0;

    const JsonObject init (initFrame.json);

    if (! init.isValid() || init.getString ("type") != "init")
        return 65;

    PageSettings settings;
    settings.root = init.getString ("root");
    settings.dataFolder = init.getString ("dataFolder");
    settings.background = parseColour (init);
    settings.nativeFunctions = init.getStringArray ("nativeFunctions");
    settings.userScripts = init.getStringArray ("userScripts");
    settings.inlineScripts = init.getBool ("inlineScripts");

    if (settings.root.empty() || settings.root.find ("://") == std::string::npos || settings.root.back() != '/')
        return 65;

    std::unique_ptr<Channel> channel;
    std::unique_ptr<PageView> page;

    // Captures channel by reference, so this can be handed out before the channel exists. Sends
    // before it is made, or after it is reset, are dropped.
    auto send = [&channel] (const std::string& json, const std::string& body)
    {
        if (channel != nullptr)
            channel->send (json, body);
    };

    // Frames are ignored while no page exists, when the JSON is invalid or when the type is
    // unknown. A resource answer without a status counts as 404. Quit is deferred to an idle
    // callback so the loop stops outside this frame handler.
    auto onFrame = [&page] (webhost::Frame&& frame)
    {
        const JsonObject message (frame.json);
        const auto type = message.getString ("type");

        if (page == nullptr || ! message.isValid())
            return;

        if (type == "emit")
            page->deliver (message.getString ("name"), message.getString ("json"));
        else if (type == "navigate")
            page->navigate (message.getString ("url"));
        else if (type == "resource")
            page->answerResource (static_cast<std::uint64_t> (message.getNumber ("id")),
                                  static_cast<int> (message.getNumber ("status", 404)),
                                  message.getString ("mimeType"),
                                  std::move (frame.body));
        else if (type == "unload")
            page->unload();
        else if (type == "quit")
            g_idle_add (&quitLoop, nullptr);
    };

    // When the owner's end of the socket closes, the loop ends too.
    channel = std::make_unique<Channel> (args.fd, onFrame, [] { g_idle_add (&quitLoop, nullptr); });
    // Reports the reason over the channel before quitting, so the owner learns why the page
    // stopped.
    page = std::make_unique<PageView> (settings, send, [&send] (const std::string& reason)
    {
        send (errorReport (reason), {});
        g_idle_add (&quitLoop, nullptr);
    });

    // The plug goes away by itself when its embedder does; the weak pointer notices.
    GtkWidget* plug = gtk_plug_new (0);
    // The weak pointer sets plug to nullptr once GTK destroys it; teardown checks for this.
    g_object_add_weak_pointer (G_OBJECT (plug), reinterpret_cast<gpointer*> (&plug));
    gtk_container_add (GTK_CONTAINER (plug), page->getWidget());
    // Disconnected after the loop, so that destroying the plug ourselves queues no further quit.
    const auto destroyHandler = g_signal_connect (plug, "destroy", G_CALLBACK (+[] (GtkWidget*, gpointer) { g_idle_add (&quitLoop, nullptr); }), nullptr);

    auto drops = std::make_unique<FileDropRelay> (page->getWidget(), [&send] (const char* kind, const std::vector<std::string>& files, int x, int y)
    {
        send (dragReport (kind, files, x, y), {});
    });

    gtk_widget_show_all (plug);

    // SIGTERM, including the one armed by prctl, and SIGINT stop the loop through GLib. This lets
    // the orderly teardown below run instead of the process dying in a handler.
    g_unix_signal_add (SIGTERM, &quitLoop, nullptr);
    g_unix_signal_add (SIGINT, &quitLoop, nullptr);

    // The plug's window id is what the owner embeds; the page is shown only after this message.
    send ("{\"type\":\"ready\",\"plug\":" + std::to_string (gtk_plug_get_id (GTK_PLUG (plug))) + "}", {});

    gtk_main();

    // Orderly teardown lets WebKit's storage process write local storage before it goes.
    if (plug != nullptr)
        g_signal_handler_disconnect (plug, destroyHandler);

    // The relay goes first because it was given the page's widget. The channel goes last so
    // anything sent while the page is torn down still has a way out.
    drops.reset();
    page.reset();

    if (plug != nullptr)
        gtk_widget_destroy (plug);

    channel.reset();
    return 0;
}
