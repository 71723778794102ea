#include "EmbeddedPages.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string>

namespace pageprobe
{
namespace
{
    // Windows nest a few levels (top level, frame, XEmbed container, plug); this only bounds the walk.
    constexpr int maxDepth = 32;

    /** "<bus name>:<object path>", as GTK writes it; the bus name itself starts with ':'. */
    std::optional<AccessibleRef> parseReference (const std::string& text)
    {
        const auto split = text.find (":/");

        if (split == std::string::npos || split == 0)
            return std::nullopt;

        return AccessibleRef { text.substr (0, split), text.substr (split + 1) };
    }

    void collect (Display* display, Window window, Atom property, int depth, std::vector<AccessibleRef>& out)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;

        if (XGetWindowProperty (display, window, property, 0, 1024, False, AnyPropertyType, &type, &format,
                                &count, &remaining, &data) == Success && data != nullptr)
        {
            if (format == 8)
                if (const auto ref = parseReference (std::string (reinterpret_cast<const char*> (data), count)))
                    out.push_back (*ref);

            XFree (data);
        }

        if (depth >= maxDepth)
            return;

        Window root = 0, parent = 0, *children = nullptr;
        unsigned int numChildren = 0;

        if (XQueryTree (display, window, &root, &parent, &children, &numChildren) == 0)
            return;

        for (unsigned int i = 0; i < numChildren; ++i)
            collect (display, children[i], property, depth + 1, out);

        if (children != nullptr)
            XFree (children);
    }

    // A window may vanish between listing and reading it (the app shutting down): that is no
    // reason to end the process, which Xlib's default handler would do.
    int ignoreErrors (Display*, XErrorEvent*) { return 0; }
}

std::vector<AccessibleRef> findEmbeddedPages()
{
    return findEmbeddedPagesIn (0);
}

std::vector<AccessibleRef> findEmbeddedPagesIn (unsigned long window)
{
    std::vector<AccessibleRef> found;
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return found;

    const auto previousHandler = XSetErrorHandler (&ignoreErrors);
    const auto property = XInternAtom (display, "_XEMBED_AT_SPI_PATH", True);

    // The atom exists once any plug has set the property; without it there is nothing to find.
    if (property != None)
        collect (display, window != 0 ? (Window) window : DefaultRootWindow (display), property, 0, found);

    XSync (display, False);
    XSetErrorHandler (previousHandler);
    XCloseDisplay (display);
    return found;
}

} // namespace pageprobe
