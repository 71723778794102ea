/*
 * Reads what applications expose on the AT-SPI accessibility bus by blocking D-Bus calls, and can
 * trigger an object's first action. The constructor asks the session bus for the accessibility bus
 * address and opens the one connection that every later call shares; when any step fails it stays
 * null, and readTree and doFirstAction then return nothing or false. readTree walks the tree
 * through the recursive readNode, which fills one PageNode per object from several calls and
 * shares a single node budget across the whole walk. Text taken from the bus goes through tidyText
 * before it is stored.
 */
#include "AccessibilityBus.h"

#include <gio/gio.h>


namespace pageprobe
{
namespace
{
    constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";
    constexpr const char* textInterface = "org.a11y.atspi.Text";
    constexpr const char* actionInterface = "org.a11y.atspi.Action";

    // A process that does not answer within this is treated as gone; a busy web page answers in
    // milliseconds.
    constexpr int callTimeoutMs = 4000;

    // ATSPI_STATE_SENSITIVE: the object responds to the user (a disabled button does not).
    constexpr int sensitiveStateBit = 24;

    // Pages nest deeply, but not this deeply; it only guards against a cycle.
    constexpr int maxDepth = 200;

    /** Owns one GVariant reference. */
    struct Reply
    {
        explicit Reply (GVariant* v) : value (v) {}
        ~Reply() { if (value != nullptr) g_variant_unref (value); }
        Reply (const Reply&) = delete;
        Reply& operator= (const Reply&) = delete;
        explicit operator bool() const noexcept { return value != nullptr; }
        GVariant* value;
    };

    // Any D-Bus error, a timeout or a reply of another type is discarded, so failure shows only as
    // an empty Reply that callers test with its bool operator. A floating GVariant passed as
    // arguments is consumed by the call.
    Reply call (GDBusConnection* connection, const AccessibleRef& ref, const char* interfaceName,
                const char* method, GVariant* arguments, const char* replyType)
    {
        GError* error = nullptr;
        auto* reply = g_dbus_connection_call_sync (connection, ref.busName.c_str(), ref.path.c_str(),
                                                   interfaceName, method, arguments,
                                                   G_VARIANT_TYPE (replyType), G_DBUS_CALL_FLAGS_NONE,
                                                   callTimeoutMs, nullptr, &error);
        if (error != nullptr)
            g_error_free (error);

        return Reply (reply);
    }

    // Accessible properties come through the standard Properties interface, so the value arrives
    // wrapped as "(v)" and callers must unwrap it.
    Reply property (GDBusConnection* connection, const AccessibleRef& ref, const char* name)
    {
        return call (connection, ref, "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new ("(ss)", accessibleInterface, name), "(v)");
    }

    /** Collapses runs of white space (line breaks between blocks included) to one space and drops
        U+FFFC, the mark an embedded child object leaves in its parent's text. */
    std::string tidyText (const std::string& raw)
    {
        // These three bytes are U+FFFC in UTF-8. For example, "Hi\n\n  you" becomes "Hi you", and
        // "a" followed by the mark and then "b" becomes "a b".
        static const std::string objectMark = "\xef\xbf\xbc";
        std::string out;
        bool pendingSpace = false;

        for (std::size_t i = 0; i < raw.size(); ++i)
        {
            if (raw.compare (i, objectMark.size(), objectMark) == 0)
            {
                // The -1 leaves the loop's ++i to step past the mark's last byte.
                i += objectMark.size() - 1;
                pendingSpace = true;
                continue;
            }

            const char c = raw[i];

            if (c == ' ' || c == '\n' || c == '\t' || c == '\r')
            {
                pendingSpace = true;
                continue;
            }

            // A space is written only between two kept characters, so leading and trailing white
            // space disappear.
            if (pendingSpace && ! out.empty())
                out += ' ';

            pendingSpace = false;
            out += c;
        }

        return out;
    }

    void collectTexts (const PageNode& node, std::vector<std::string>& out)
    {
        if (! node.text.empty())
            out.push_back (node.text);

        for (const auto& child : node.children)
            collectTexts (child, out);
    }
}

// The search is depth first with a parent before its children, so the first match in document
// order wins.
const PageNode* PageNode::findById (const std::string& wanted) const
{
    if (id == wanted)
        return this;

    for (const auto& child : children)
        if (const auto* found = child.findById (wanted))
            return found;

    return nullptr;
}

std::vector<std::string> PageNode::texts() const
{
    std::vector<std::string> out;
    collectTexts (*this, out);
    return out;
}

AccessibilityBus::AccessibilityBus()
{
    GError* error = nullptr;
    auto* session = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, &error);

    // Without a session bus the connection stays null and isConnected() reports false.
    if (session == nullptr)
    {
        g_error_free (error);
        return;
    }

    // The session bus names the accessibility bus; at-spi2-core's launcher starts it on demand.
    auto* reply = g_dbus_connection_call_sync (session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                               "GetAddress", nullptr, G_VARIANT_TYPE ("(s)"),
                                               G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr, &error);
    g_object_unref (session);

    if (reply == nullptr)
    {
        g_error_free (error);
        return;
    }

    const gchar* address = nullptr;
    // "&s" borrows the address from reply, so the connection must be opened before the reply is
    // released below.
    g_variant_get (reply, "(&s)", &address);
    // The message-bus flag makes the connection register on the bus, which calls addressed to
    // other processes' bus names need.
    connection = g_dbus_connection_new_for_address_sync (
        address,
        static_cast<GDBusConnectionFlags> (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                           | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_variant_unref (reply);

    if (connection == nullptr)
        g_error_free (error);
}

AccessibilityBus::~AccessibilityBus()
{
    if (connection != nullptr)
    {
        // The connection is closed before the last reference is dropped.
        g_dbus_connection_close_sync (connection, nullptr, nullptr);
        g_object_unref (connection);
    }
}

std::optional<PageNode> AccessibilityBus::readTree (const AccessibleRef& root, int maxNodes) const
{
    if (connection == nullptr)
        return std::nullopt;

    PageNode node;
    // budget is passed by reference through the whole recursion, so maxNodes caps the total number
    // of nodes, not the number per level.
    int budget = maxNodes;

    if (! readNode (root, node, 0, budget))
        return std::nullopt;

    return node;
}

bool AccessibilityBus::readNode (const AccessibleRef& ref, PageNode& out, int depth, int& budget) const
{
    // A node refused here is left out of its parent. A maxNodes of 0 therefore gives no tree at
    // all.
    if (budget <= 0 || depth > maxDepth)
        return false;

    --budget;
    out.ref = ref;

    // Only this call decides whether the object exists. Later calls that fail just leave the
    // node's fields at their defaults.
    const Reply interfaces (call (connection, ref, accessibleInterface, "GetInterfaces", nullptr, "(as)"));

    if (! interfaces)
        return false;

    bool hasText = false;
    {
        GVariantIter* iter = nullptr;
        const gchar* name = nullptr;
        g_variant_get (interfaces.value, "(as)", &iter);

        while (g_variant_iter_next (iter, "&s", &name))
            hasText = hasText || std::string (name) == textInterface;

        g_variant_iter_free (iter);
    }

    if (const Reply attributes { call (connection, ref, accessibleInterface, "GetAttributes", nullptr, "(a{ss})") })
    {
        GVariantIter* iter = nullptr;
        const gchar* key = nullptr;
        const gchar* value = nullptr;
        g_variant_get (attributes.value, "(a{ss})", &iter);

        while (g_variant_iter_next (iter, "{&s&s}", &key, &value))
        {
            const std::string k (key);

            if (k == "id")
                out.id = value;
            else if (k == "tag")
                out.tag = value;
        }

        g_variant_iter_free (iter);
    }

    // Disabled or not, for buttons only (one more call per node would slow every reading).
    if (out.tag == "button")
        if (const Reply state { call (connection, ref, accessibleInterface, "GetState", nullptr, "(au)") })
        {
            GVariantIter* iter = nullptr;
            guint32 word = 0, first = 0;
            int index = 0;
            g_variant_get (state.value, "(au)", &iter);

            // Only the first 32-bit word of the state set is kept, because bit 24 lies in it. For
            // example, a first word of 0x01000000 gives sensitive = true.
            while (g_variant_iter_next (iter, "u", &word))
                if (index++ == 0)
                    first = word;

            g_variant_iter_free (iter);
            out.sensitive = (first & (1u << sensitiveStateBit)) != 0;
        }

    if (const Reply name { property (connection, ref, "Name") })
    {
        GVariant* inner = nullptr;
        // Unpacking "(v)" hands back a new reference to the inner value, hence the unref below.
        g_variant_get (name.value, "(v)", &inner);

        if (g_variant_is_of_type (inner, G_VARIANT_TYPE_STRING))
            out.name = tidyText (g_variant_get_string (inner, nullptr));

        g_variant_unref (inner);
    }

    if (hasText)
        if (const Reply text { call (connection, ref, textInterface, "GetText", g_variant_new ("(ii)", 0, -1), "(s)") })
        {
            const gchar* raw = nullptr;
            // raw is borrowed from the reply, and tidyText copies it before the Reply releases it.
            g_variant_get (text.value, "(&s)", &raw);
            out.text = tidyText (raw);
        }

    int childCount = 0;

    // If ChildCount cannot be read or is not an int32, childCount stays 0 and the node keeps no
    // children.
    if (const Reply count { property (connection, ref, "ChildCount") })
    {
        GVariant* inner = nullptr;
        g_variant_get (count.value, "(v)", &inner);

        if (g_variant_is_of_type (inner, G_VARIANT_TYPE_INT32))
            childCount = g_variant_get_int32 (inner);

        g_variant_unref (inner);
    }

    // Child by child: GetChildren leaves out what a socket embeds (the web page in its view),
    // GetChildAtIndex follows it into the web process.
    for (int i = 0; i < childCount && budget > 0; ++i)
    {
        const Reply child (call (connection, ref, accessibleInterface, "GetChildAtIndex",
                                 g_variant_new ("(i)", i), "((so))"));

        if (! child)
            continue;

        const gchar* busName = nullptr;
        const gchar* path = nullptr;
        g_variant_get (child.value, "((&s&o))", &busName, &path);

        // An empty bus name or the null path means no object stands at that index.
        if (*busName == 0 || std::string (path) == "/org/a11y/atspi/null")
            continue;

        PageNode node;

        // A child that fails is dropped, and its siblings are still read.
        if (readNode ({ busName, path }, node, depth + 1, budget))
            out.children.push_back (std::move (node));
    }

    return true;
}

bool AccessibilityBus::doFirstAction (const AccessibleRef& object) const
{
    if (connection == nullptr)
        return false;

    // Action index 0 is the first action. The reply's boolean tells whether the object performed
    // it.
    const Reply reply (call (connection, object, actionInterface, "DoAction", g_variant_new ("(i)", 0), "(b)"));

    if (! reply)
        return false;

    gboolean done = FALSE;
    g_variant_get (reply.value, "(b)", &done);
    return done != FALSE;
}

} // namespace pageprobe
