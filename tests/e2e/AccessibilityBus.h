#pragma once

#include <optional>
#include <string>
#include <vector>

// Opaque GLib type, so that users of this header need no GLib include path.
typedef struct _GDBusConnection GDBusConnection;

namespace pageprobe
{

/** One object on the accessibility bus: the bus name of its process and its object path. */
struct AccessibleRef
{
    std::string busName;
    std::string path;
};

/** One element as the accessibility tree shows it to assistive technology. */
struct PageNode
{
    AccessibleRef ref;
    std::string id;    ///< the HTML id attribute, empty when none
    std::string tag;   ///< the HTML tag name, empty for toolkit objects
    std::string name;  ///< the accessible name (aria-label, or the content for buttons and links)
    std::string text;  ///< the text it shows, whitespace collapsed, without the marks of embedded objects
    bool sensitive = true; ///< for buttons: false while disabled (read for buttons only)
    std::vector<PageNode> children;

    /** The first node in document order with this id (this one included), or null. */
    const PageNode* findById (const std::string& wanted) const;

    /** The non-empty texts of this subtree in document order (a parent before its children). */
    std::vector<std::string> texts() const;
};

/**
    A connection to the accessibility (AT-SPI) bus of the current D-Bus session, reading what
    applications show as a screen reader would: through the standard org.a11y.atspi interfaces,
    with no cooperation from the application beyond its toolkit's accessibility support.

    Every call blocks on D-Bus (each reply within a few seconds or given up). Use from one thread.
*/
class AccessibilityBus
{
public:
    /** Asks the session bus for the accessibility bus and connects; isConnected() tells whether
        that worked (it needs a D-Bus session with at-spi2-core's bus launcher). */
    AccessibilityBus();
    ~AccessibilityBus();

    AccessibilityBus (const AccessibilityBus&) = delete;
    AccessibilityBus& operator= (const AccessibilityBus&) = delete;

    bool isConnected() const noexcept { return connection != nullptr; }

    /** Reads the subtree under root, at most maxNodes nodes (the rest is left out). No value when
        root itself cannot be read (gone, or not answering). Allocates the whole tree. */
    std::optional<PageNode> readTree (const AccessibleRef& root, int maxNodes = 5000) const;

    /** Performs the object's first action (for buttons: a click). False when it has none or the
        call fails. */
    bool doFirstAction (const AccessibleRef& object) const;

private:
    bool readNode (const AccessibleRef& ref, PageNode& out, int depth, int& budget) const;

    GDBusConnection* connection = nullptr;
};

} // namespace pageprobe
