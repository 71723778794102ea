#include "PageView.h"

#include "BridgeScript.h"
#include "FrameCodec.h"
#include "JsonText.h"

#include <glib/gstdio.h>
#include <sys/random.h>
#include <unistd.h>
#include <utility>

namespace brevanthelper
{

namespace
{
    std::string randomToken()
    {
        unsigned char bytes[24] {};
        std::size_t filled = 0;

        while (filled < sizeof (bytes))
        {
            const auto got = getrandom (bytes + filled, sizeof (bytes) - filled, 0);

            if (got > 0)
                filled += static_cast<std::size_t> (got);
        }

        static constexpr char hex[] = "0123456789abcdef";
        std::string out;

        for (auto b : bytes)
        {
            out += hex[b >> 4];
            out += hex[b & 0xf];
        }

        return out;
    }

    /** A string property of a page value; nullopt when absent or not a string. */
    std::optional<std::string> stringProperty (JSCValue* object, const char* key)
    {
        if (object == nullptr || ! jsc_value_is_object (object))
            return std::nullopt;

        auto* v = jsc_value_object_get_property (object, key);
        std::optional<std::string> result;

        if (v != nullptr && jsc_value_is_string (v))
        {
            char* s = jsc_value_to_string (v);
            result = std::string (s != nullptr ? s : "");
            g_free (s);
        }

        if (v != nullptr)
            g_object_unref (v);

        return result;
    }

    std::string withoutFragment (const std::string& uri)
    {
        return uri.substr (0, uri.find ('#'));
    }

    /** The owner's path for a request URI: everything after the root, with a leading "/", without
        query or fragment, percent-decoded. Empty when it cannot be decoded. */
    std::string pathForRequest (const std::string& uri, const std::string& root)
    {
        auto rest = uri.substr (root.size() - 1);
        rest = rest.substr (0, rest.find_first_of ("?#"));

        char* decoded = g_uri_unescape_string (rest.c_str(), nullptr);

        if (decoded == nullptr)
            return {};

        std::string path (decoded);
        g_free (decoded);

        // A decoded NUL would cut the path short on the way to the provider.
        if (path.find ('\0') != std::string::npos)
            return {};

        return path;
    }

    void finishRequest (WebKitURISchemeRequest* request, int status, const std::string& mimeType, std::string body,
                        const std::string& policy)
    {
        auto* bytes = g_bytes_new (body.data(), body.size());
        auto* stream = g_memory_input_stream_new_from_bytes (bytes);
        auto* response = webkit_uri_scheme_response_new (stream, static_cast<gint64> (body.size()));

        webkit_uri_scheme_response_set_status (response, static_cast<guint> (status), status == 200 ? "OK" : "Not Found");
        webkit_uri_scheme_response_set_content_type (response, mimeType.empty() ? "application/octet-stream" : mimeType.c_str());

        auto* headers = soup_message_headers_new (SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append (headers, "Content-Type", mimeType.empty() ? "application/octet-stream" : mimeType.c_str());
        soup_message_headers_append (headers, "Cache-Control", "no-store");
        soup_message_headers_append (headers, "X-Content-Type-Options", "nosniff");

        if (mimeType.rfind ("text/html", 0) == 0)
            soup_message_headers_append (headers, "Content-Security-Policy", policy.c_str());

        webkit_uri_scheme_response_set_http_headers (response, headers);
        webkit_uri_scheme_request_finish_with_response (request, response);

        g_object_unref (response);
        g_object_unref (stream);
        g_bytes_unref (bytes);
    }
}

bool PageView::hasGpuRenderNode()
{
    GDir* devices = g_dir_open ("/dev/dri", 0, nullptr);
    bool hasRenderNode = false;

    if (devices != nullptr)
    {
        while (const char* name = g_dir_read_name (devices))
        {
            if (g_str_has_prefix (name, "renderD"))
            {
                const auto path = std::string ("/dev/dri/") + name;
                hasRenderNode = hasRenderNode || g_access (path.c_str(), R_OK | W_OK) == 0;
            }
        }

        g_dir_close (devices);
    }

    return hasRenderNode;
}

std::string PageView::contentSecurityPolicy (bool allowInlineScript)
{
    // Our own files only: no remote code, no eval, no plug-ins, no framing by others, no forms.
    // Script comes from the page's own files only, so markup injected into the page (a handler
    // attribute, a script element) cannot run; inline style stays allowed.
    return std::string ("default-src 'self'; script-src 'self'") + (allowInlineScript ? " 'unsafe-inline'" : "")
         + "; style-src 'self' 'unsafe-inline'; "
           "img-src 'self' data: blob:; font-src 'self' data:; media-src 'self' data: blob:; "
           "connect-src 'self'; worker-src 'self' blob:; frame-src 'self'; object-src 'none'; "
           "base-uri 'self'; form-action 'none'; frame-ancestors 'none'";
}

PageView::PageView (const PageSettings& settingsIn, Send sendIn, Fatal fatalIn)
    : settings (settingsIn), send (std::move (sendIn)), fatal (std::move (fatalIn)),
      policy (contentSecurityPolicy (settings.inlineScripts)), token (randomToken())
{
    WebKitWebsiteDataManager* dataManager = nullptr;

    if (settings.dataFolder.empty())
    {
        dataManager = webkit_website_data_manager_new_ephemeral();
    }
    else
    {
        g_mkdir_with_parents (settings.dataFolder.c_str(), 0700);
        const auto cacheFolder = settings.dataFolder + "/Cache";
        dataManager = webkit_website_data_manager_new ("base-data-directory", settings.dataFolder.c_str(),
                                                       "base-cache-directory", cacheFolder.c_str(),
                                                       nullptr);
    }

    context = webkit_web_context_new_with_website_data_manager (dataManager);
    g_object_unref (dataManager);
    webkit_web_context_set_cache_model (context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    const auto scheme = settings.root.substr (0, settings.root.find (':'));
    auto* security = webkit_web_context_get_security_manager (context);
    webkit_security_manager_register_uri_scheme_as_secure (security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled (security, scheme.c_str());
    webkit_web_context_register_uri_scheme (context, scheme.c_str(), &PageView::onSchemeRequest, this, nullptr);
    g_signal_connect (context, "download-started", G_CALLBACK (&PageView::onDownloadStarted), nullptr);

    contentManager = webkit_user_content_manager_new();
    const std::string allowPattern = settings.root + "*";
    const gchar* allowList[] = { allowPattern.c_str(), nullptr };

    const auto bridge = makeBridgeScript (settings.root, token, settings.nativeFunctions);
    auto* bridgeScript = webkit_user_script_new (bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
    webkit_user_content_manager_add_script (contentManager, bridgeScript);
    webkit_user_script_unref (bridgeScript);

    for (const auto& source : settings.userScripts)
    {
        auto* script = webkit_user_script_new (source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
        webkit_user_content_manager_add_script (contentManager, script);
        webkit_user_script_unref (script);
    }

    const std::string signal = std::string ("script-message-received::") + messageHandlerName;
    g_signal_connect (contentManager, signal.c_str(), G_CALLBACK (&PageView::onScriptMessage), this);
    webkit_user_content_manager_register_script_message_handler (contentManager, messageHandlerName);

#if BREVANT_WEBVIEW_DEVELOPER_EXTRAS
    constexpr gboolean developerBuild = TRUE;
#else
    constexpr gboolean developerBuild = FALSE;
#endif

    auto* webSettings = webkit_settings_new();

    // Without a GPU, WebKit's compositor renders every frame with Mesa's software GL (llvmpipe):
    // a page that changes a few pixels 30 times a second then keeps several cores busy. Painting
    // without compositing costs a fraction of that; with a GPU WebKit's own choice stands.
    if (! hasGpuRenderNode())
        webkit_settings_set_hardware_acceleration_policy (webSettings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_object_set (webSettings,
                  "enable-developer-extras", developerBuild,
                  "enable-write-console-messages-to-stdout", developerBuild,
                  "javascript-can-open-windows-automatically", FALSE,
                  "allow-file-access-from-file-urls", FALSE,
                  "allow-universal-access-from-file-urls", FALSE,
                  "enable-back-forward-navigation-gestures", FALSE,
                  "enable-page-cache", FALSE,
                  nullptr);

    view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW,
                                          "web-context", context,
                                          "user-content-manager", contentManager,
                                          "settings", webSettings,
                                          nullptr));
    g_object_unref (webSettings);
    g_object_ref_sink (view);

    webkit_web_view_set_background_color (view, &settings.background);

    g_signal_connect (view, "decide-policy", G_CALLBACK (&PageView::onDecidePolicy), this);
    g_signal_connect (view, "create", G_CALLBACK (&PageView::onCreate), this);
    g_signal_connect (view, "permission-request", G_CALLBACK (&PageView::onPermissionRequest), nullptr);
    g_signal_connect (view, "web-process-terminated", G_CALLBACK (&PageView::onWebProcessTerminated), this);

    if (! developerBuild)
        g_signal_connect (view, "context-menu", G_CALLBACK (&PageView::onContextMenu), nullptr);
}

PageView::~PageView()
{
    for (auto& [id, request] : pendingRequests)
    {
        auto* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_CANCELLED, "The page host closed");
        webkit_uri_scheme_request_finish_error (request, error);
        g_error_free (error);
        g_object_unref (request);
    }

    g_signal_handlers_disconnect_by_data (view, this);
    g_signal_handlers_disconnect_by_data (contentManager, this);
    g_object_unref (view);
    g_object_unref (contentManager);
    g_object_unref (context);
}

bool PageView::isUnderRoot (const std::string& uri) const
{
    return uri.rfind (settings.root, 0) == 0;
}

void PageView::navigate (const std::string& url)
{
    if (isUnderRoot (url))
        webkit_web_view_load_uri (view, url.c_str());
    else
        refuse (url);
}

void PageView::unload()
{
    blankAllowedOnce = true;
    webkit_web_view_load_uri (view, "about:blank");
}

void PageView::deliver (const std::string& eventName, const std::string& payloadJson)
{
    const char* current = webkit_web_view_get_uri (view);

    if (current == nullptr || ! isUnderRoot (current))
        return;

    // The payload travels as a string argument and is parsed by the page: it is never script.
    GVariantBuilder arguments;
    g_variant_builder_init (&arguments, G_VARIANT_TYPE ("a{sv}"));
    g_variant_builder_add (&arguments, "{sv}", "eventId", g_variant_new_string (eventName.c_str()));
    g_variant_builder_add (&arguments, "{sv}", "json", g_variant_new_string (payloadJson.c_str()));

    const std::string body = std::string ("var f = window[") + jsonString (deliverFunctionName)
                           + "]; if (typeof f === \"function\") f(eventId, json);";

    // WebKit only reads the arguments and never takes the builder's floating reference: passed
    // as it is, every event's variant (the whole payload, serialised) stayed in the helper.
    auto* argumentsVariant = g_variant_ref_sink (g_variant_builder_end (&arguments));
    webkit_web_view_call_async_javascript_function (view, body.c_str(), -1, argumentsVariant,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr);
    g_variant_unref (argumentsVariant);
}

void PageView::answerResource (std::uint64_t requestId, int status, const std::string& mimeType, std::string body)
{
    const auto it = pendingRequests.find (requestId);

    if (it == pendingRequests.end())
        return;

    auto* request = it->second;
    pendingRequests.erase (it);
    finishRequest (request, status, mimeType, std::move (body), policy);
    g_object_unref (request);
}

void PageView::onSchemeRequest (WebKitURISchemeRequest* request, gpointer selfPointer)
{
    auto& self = *static_cast<PageView*> (selfPointer);
    const std::string uri = webkit_uri_scheme_request_get_uri (request);
    const auto path = self.isUnderRoot (uri) ? pathForRequest (uri, self.settings.root) : std::string();

    if (path.empty())
    {
        finishRequest (request, 404, "text/plain", {}, self.policy);
        return;
    }

    const auto id = self.nextRequestId++;
    self.pendingRequests.emplace (id, WEBKIT_URI_SCHEME_REQUEST (g_object_ref (request)));
    self.send ("{\"type\":\"resource\",\"id\":" + std::to_string (id) + ",\"path\":" + jsonString (path) + "}", {});
}

void PageView::onScriptMessage (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer selfPointer)
{
    auto& self = *static_cast<PageView*> (selfPointer);

    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    auto* value = webkit_javascript_result_get_js_value (result);
    G_GNUC_END_IGNORE_DEPRECATIONS

    const auto token = stringProperty (value, "token");
    const auto message = stringProperty (value, "message");
    const char* current = webkit_web_view_get_uri (self.view);

    // Only the bridge in our top document knows the token; anything else (another frame, another
    // origin, a script calling the handler directly) is dropped without a word.
    if (! token.has_value() || *token != self.token || ! message.has_value()
        || current == nullptr || ! self.isUnderRoot (current))
        return;

    // The owner would not read it either; dropping it here spares the copy and the channel.
    if (message->size() > webhost::maxPageMessageBytes)
        return;

    self.send ("{\"type\":\"message\",\"json\":" + jsonString (*message) + "}", {});
}

bool PageView::mayNavigate (WebKitNavigationAction* action, const std::string& uri)
{
    if (uri == "about:srcdoc")
        return true;

    if (uri == "about:blank")
        return std::exchange (blankAllowedOnce, false);

    if (! isUnderRoot (uri))
        return false;

    switch (webkit_navigation_action_get_navigation_type (action))
    {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
        {
            // A link never navigates the view; a jump within the current document is no navigation.
            const char* current = webkit_web_view_get_uri (view);
            return current != nullptr && withoutFragment (current) == withoutFragment (uri);
        }

        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
            return false;

        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
        case WEBKIT_NAVIGATION_TYPE_RELOAD:
        case WEBKIT_NAVIGATION_TYPE_OTHER:
        default:
            return true;
    }
}

void PageView::refuse (const std::string& uri)
{
    send ("{\"type\":\"refused\",\"uri\":" + jsonString (uri) + "}", {});
}

gboolean PageView::onDecidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer selfPointer)
{
    auto& self = *static_cast<PageView*> (selfPointer);

    switch (type)
    {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        {
            auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
            const std::string uri = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));

            if (self.mayNavigate (action, uri))
            {
                webkit_policy_decision_use (decision);
            }
            else
            {
                webkit_policy_decision_ignore (decision);
                self.refuse (uri);
            }

            return TRUE;
        }

        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        {
            auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
            self.refuse (webkit_uri_request_get_uri (webkit_navigation_action_get_request (action)));
            webkit_policy_decision_ignore (decision);
            return TRUE;
        }

        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        {
            // Nothing the view cannot show is handed on (no downloads).
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION (decision);

            if (webkit_response_policy_decision_is_mime_type_supported (response))
                webkit_policy_decision_use (decision);
            else
                webkit_policy_decision_ignore (decision);

            return TRUE;
        }

        default:
            webkit_policy_decision_ignore (decision);
            return TRUE;
    }
}

GtkWidget* PageView::onCreate (WebKitWebView*, WebKitNavigationAction* action, gpointer selfPointer)
{
    auto& self = *static_cast<PageView*> (selfPointer);
    self.refuse (webkit_uri_request_get_uri (webkit_navigation_action_get_request (action)));
    return nullptr;
}

gboolean PageView::onPermissionRequest (WebKitWebView*, WebKitPermissionRequest* request, gpointer)
{
    webkit_permission_request_deny (request);
    return TRUE;
}

gboolean PageView::onContextMenu (WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
{
    return TRUE;
}

void PageView::onDownloadStarted (WebKitWebContext*, WebKitDownload* download, gpointer)
{
    webkit_download_cancel (download);
}

void PageView::onWebProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer selfPointer)
{
    auto& self = *static_cast<PageView*> (selfPointer);

    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;

    // The page starts again as it does at first: it asks its native side for the whole state.
    // A web process that keeps ending (one that cannot start at all ends at once) is given up on.
    if (self.reloads >= maxPageReloads)
    {
        if (self.fatal)
            self.fatal ("WebKit's web process stopped " + std::to_string (self.reloads + 1) + " times");

        self.fatal = nullptr;
        return;
    }

    ++self.reloads;
    self.send ("{\"type\":\"reloading\"}", {});
    webkit_web_view_reload (self.view);
}

} // namespace brevanthelper
