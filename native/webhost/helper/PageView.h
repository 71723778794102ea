#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace brevanthelper
{

/** What the owner decides about the page, sent once at start-up. */
struct PageSettings
{
    std::string root;                      ///< the scheme root, e.g. juce://juce.backend/
    std::string dataFolder;                ///< profile folder; empty keeps storage in memory only
    GdkRGBA background { 1, 1, 1, 1 };
    std::vector<std::string> nativeFunctions;
    std::vector<std::string> userScripts;
    bool inlineScripts = false;            ///< test pages only: allow inline script in the policy
};

/**
    The WebKit view with the safe form of a page host: its own scheme root served by the owner,
    the bridge script in the top document under the root only, navigation confined to the root,
    no new windows, no permissions, no downloads, and a Content-Security-Policy on served HTML.
*/
class PageView
{
public:
    /** Sends a message frame to the owner (JSON and optional body). */
    using Send = std::function<void (const std::string& json, const std::string& body)>;

    /** Called once when the page cannot go on (its web process keeps ending), with the reason. */
    using Fatal = std::function<void (const std::string& reason)>;

    PageView (const PageSettings& settings, Send send, Fatal fatal);
    ~PageView();

    PageView (const PageView&) = delete;
    PageView& operator= (const PageView&) = delete;

    GtkWidget* getWidget() const { return GTK_WIDGET (view); }

    /** Loads url if it is under the root. */
    void navigate (const std::string& url);

    /** Hands an event to the page's bridge (payloadJson is parsed by the page, never run). */
    void deliver (const std::string& eventName, const std::string& payloadJson);

    /** Finishes a resource request the owner has answered. status 200 or 404. */
    void answerResource (std::uint64_t requestId, int status, const std::string& mimeType, std::string body);

    /** Replaces the page by an empty document (the owner hides it and does not keep it loaded). */
    void unload();

    /** The policy every served HTML document carries: script from the page's own files only,
        unless allowInlineScript (test pages). */
    static std::string contentSecurityPolicy (bool allowInlineScript);

    /** Whether this user may open a GPU render node (/dev/dri/renderD*); without one WebKit
        renders through software GL, and the page is painted without compositing. */
    static bool hasGpuRenderNode();

    /** How often the page is reloaded after its web process ended before the helper gives up. */
    static constexpr int maxPageReloads = 3;

private:
    static void onSchemeRequest (WebKitURISchemeRequest*, gpointer self);
    static void onScriptMessage (WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
    static gboolean onDecidePolicy (WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static GtkWidget* onCreate (WebKitWebView*, WebKitNavigationAction*, gpointer self);
    static gboolean onPermissionRequest (WebKitWebView*, WebKitPermissionRequest*, gpointer);
    static gboolean onContextMenu (WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
    static void onDownloadStarted (WebKitWebContext*, WebKitDownload*, gpointer);
    static void onWebProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);

    bool isUnderRoot (const std::string& uri) const;
    bool mayNavigate (WebKitNavigationAction* action, const std::string& uri);
    void refuse (const std::string& uri);

    PageSettings settings;
    Send send;
    Fatal fatal;
    std::string policy;
    int reloads = 0;
    std::string token;
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* contentManager = nullptr;
    WebKitWebView* view = nullptr;
    std::map<std::uint64_t, WebKitURISchemeRequest*> pendingRequests;
    std::uint64_t nextRequestId = 1;
    bool blankAllowedOnce = false;
};

} // namespace brevanthelper
