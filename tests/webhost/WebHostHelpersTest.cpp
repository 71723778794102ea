#include "WebHostHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace
{
using webhost::WebBrowserComponent;

//==============================================================================
TEST (MimeTypeForPath, SuffixTableIsCaseSensitiveAndOrdered)
{
    const struct { const char* path; const char* type; } cases[] {
        { "index.html",           "text/html; charset=utf-8" },
        { "/ui/app.js",           "text/javascript; charset=utf-8" },
        { "styles/main.css",      "text/css; charset=utf-8" },
        { "brevant-logo.svg",     "image/svg+xml" },
        { "cover.png",            "image/png" },
        { "any/report.json",      "application/json" },
        { "APP.JS",               "application/octet-stream" },
        { "Index.HTML",           "application/octet-stream" },
        { "favicon.ico",          "application/octet-stream" },
        { "module.jsx",           "application/octet-stream" },
        { "index.html.gz",        "application/octet-stream" },
        { "",                     "application/octet-stream" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        EXPECT_EQ (webhost::mimeTypeForPath (c.path), juce::String (c.type));
    }
}

//==============================================================================
/** How callers feed a code point: as one UTF-16 unit, or as its surrogate pair. */
juce::String escapeCodePoint (juce::juce_wchar codePoint)
{
    juce::String out ("x");

    if (codePoint > 0xffff)
    {
        const auto offset = static_cast<int> (codePoint) - 0x10000;
        webhost::appendUnicodeEscape (out, 0xd800 + (offset >> 10));
        webhost::appendUnicodeEscape (out, 0xdc00 + (offset & 0x3ff));
    }
    else
    {
        webhost::appendUnicodeEscape (out, static_cast<int> (codePoint));
    }

    return out;
}

TEST (AppendUnicodeEscape, LowerCaseHexPaddedToFourDigitsAfterExistingText)
{
    const struct { juce::juce_wchar codePoint; const char* expected; } cases[] {
        { 0xe9,    "x\\u00e9" },
        { 0x20ac,  "x\\u20ac" },
        { 0x3bb,   "x\\u03bb" },
        { 0x1234,  "x\\u1234" },
        { 0x41,    "x\\u0041" },
        { 0xabcd,  "x\\uabcd" },
        { 0xffff,  "x\\uffff" },
        { 0x1f600, "x\\ud83d\\ude00" },
        { 0x10000, "x\\ud800\\udc00" },
        { 0x10ffff, "x\\udbff\\udfff" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String::toHexString (static_cast<int> (c.codePoint)).toStdString());
        EXPECT_EQ (escapeCodePoint (c.codePoint), juce::String (c.expected));
    }
}

//==============================================================================
/** Sets or clears environment variables for one test and puts the old values back. */
class ScopedEnvironment
{
public:
    void set (const char* name, std::optional<std::string> value)
    {
        if (const char* old = std::getenv (name))
            saved.emplace_back (name, std::string (old));
        else
            saved.emplace_back (name, std::nullopt);

        if (value.has_value())
            setenv (name, value->c_str(), 1);
        else
            unsetenv (name);
    }

    ~ScopedEnvironment()
    {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
        {
            if (it->second.has_value())
                setenv (it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv (it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST (UserDataFolder, LastComponentsAreBrevantWebView2AndEditionUnderDataHome)
{
    ScopedEnvironment env;
    env.set ("XDG_DATA_HOME", "/tmp/brevant-data-home");

    const auto folder = webhost::userDataFolderForEdition ("Sorlin");
    EXPECT_EQ (folder.getFullPathName(), juce::String ("/tmp/brevant-data-home/Brevant/WebView2/Sorlin"));
    EXPECT_EQ (folder.getFileName(), juce::String ("Sorlin"));
    EXPECT_EQ (folder.getParentDirectory().getFileName(), juce::String ("WebView2"));
    EXPECT_EQ (folder.getParentDirectory().getParentDirectory().getFileName(), juce::String ("Brevant"));
    EXPECT_FALSE (folder.exists()) << "naming the folder must not create it";
}

TEST (UserDataFolder, ThreeEditionsGetThreeDistinctFolders)
{
    ScopedEnvironment env;
    env.set ("XDG_DATA_HOME", "/tmp/brevant-data-home");

    const auto sorlin = webhost::userDataFolderForEdition ("Sorlin");
    const auto tandrel = webhost::userDataFolderForEdition ("Tandrel");
    const auto calden = webhost::userDataFolderForEdition ("Calden");

    EXPECT_NE (sorlin, tandrel);
    EXPECT_NE (sorlin, calden);
    EXPECT_NE (tandrel, calden);
    EXPECT_EQ (sorlin.getParentDirectory(), calden.getParentDirectory());
}

TEST (UserDataFolder, DataHomeFallsBackToHomeAndNeverToTheRoot)
{
    const struct { std::optional<std::string> xdg, home; const char* expected; } cases[] {
        { std::nullopt, "/home/someone", "/home/someone/.local/share/Brevant/WebView2/Calden" },
        { "relative/dir", "/home/someone", "/home/someone/.local/share/Brevant/WebView2/Calden" },
        { "", "/home/someone", "/home/someone/.local/share/Brevant/WebView2/Calden" },
        { std::nullopt, "/", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.xdg.value_or ("<unset>") + " / " + c.home.value_or ("<unset>"));
        ScopedEnvironment env;
        env.set ("XDG_DATA_HOME", c.xdg);
        env.set ("HOME", c.home);
        EXPECT_EQ (webhost::userDataFolderForEdition ("Calden").getFullPathName(), juce::String (c.expected));
    }
}

//==============================================================================
TEST (MakeWebViewOptions, SetsProfileAndPassesEverythingElseThrough)
{
    ScopedEnvironment env;
    env.set ("XDG_DATA_HOME", "/tmp/brevant-data-home");

    int functionCalls = 0, listenerCalls = 0;
    const auto base = WebBrowserComponent::Options()
                          .withBackend (WebBrowserComponent::Backend::recording)
                          .withNativeIntegrationEnabled()
                          .withKeepPageLoadedWhenBrowserIsHidden()
                          .withResourceProvider ([] (const juce::String& path) -> std::optional<WebBrowserComponent::Resource>
                                                 { return WebBrowserComponent::Resource { {}, path }; })
                          .withNativeFunction ("sor_getState", [&] (const juce::Array<juce::var>&, WebBrowserComponent::NativeFunctionCompletion) { ++functionCalls; })
                          .withNativeFunction ("sor_open", [] (const juce::Array<juce::var>&, WebBrowserComponent::NativeFunctionCompletion) {})
                          .withEventListener ("ping", [&] (const juce::var&) { ++listenerCalls; })
                          .withUserScript ("window.x = 1;")
                          .withPersistentStorageDisabled()
                          .withWinWebView2Options (WebBrowserComponent::Options::WinWebView2().withBuiltInErrorPageDisabled());

    const auto options = webhost::makeWebViewOptions (base, "Sorlin", webhost::pageBackgroundColour());

    EXPECT_EQ (options.getBackend(), WebBrowserComponent::Backend::webview2);
    const auto& profile = options.getWinWebView2BackendOptions();
    EXPECT_EQ (profile.getUserDataFolder().getFullPathName(), juce::String ("/tmp/brevant-data-home/Brevant/WebView2/Sorlin"));
    EXPECT_TRUE (profile.getIsStatusBarDisabled());
    EXPECT_FALSE (profile.getIsBuiltInErrorPageDisabled()) << "profile options are replaced, not merged";
    EXPECT_EQ (profile.getDLLLocation(), juce::File());
    EXPECT_EQ (profile.getBackgroundColour().getARGB(), 0xffdcd7cfu);

    EXPECT_TRUE (options.getNativeIntegrationEnabled());
    EXPECT_TRUE (options.getKeepPageLoadedWhenBrowserIsHidden());
    EXPECT_EQ (options.getUserScripts(), juce::StringArray ("window.x = 1;"));
    EXPECT_TRUE (options.getPersistentStorageDisabled()) << "a page's choice to keep no storage must survive";
    EXPECT_FALSE (options.getInlineScriptAllowed()) << "product pages get the strict policy";
    ASSERT_EQ (options.getNativeFunctions().size(), 2u);
    EXPECT_EQ (options.getNativeFunctions()[0].first, juce::Identifier ("sor_getState"));
    EXPECT_EQ (options.getNativeFunctions()[1].first, juce::Identifier ("sor_open"));
    options.getNativeFunctions()[0].second ({}, {});
    EXPECT_EQ (functionCalls, 1);
    ASSERT_EQ (options.getEventListeners().size(), 1u);
    options.getEventListeners()[0].second ({});
    EXPECT_EQ (listenerCalls, 1);
    ASSERT_TRUE (options.getResourceProvider() != nullptr);
    EXPECT_EQ (options.getResourceProvider() ("/a.css")->mimeType, juce::String ("/a.css"));
}

TEST (PaintHostBackground, FillsTheWholeComponentWithThePageColour)
{
    juce::Image image (juce::Image::ARGB, 7, 5, true);
    {
        juce::Graphics g (image);
        webhost::paintHostBackground (g);
    }

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getARGB(), 0xffdcd7cfu) << x << "," << y;
}

//==============================================================================
/** A host whose member answers later, as one that opens a file dialog does. */
struct LateAnsweringHost
{
    void open (const juce::Array<juce::var>& args, WebBrowserComponent::NativeFunctionCompletion completion)
    {
        receivedArgs = args;
        pending = std::move (completion);
        ++calls;
    }

    juce::Array<juce::var> receivedArgs;
    WebBrowserComponent::NativeFunctionCompletion pending;
    int calls = 0;
};

TEST (BindNativeFunction, ForwardsOnceAndLeavesTheAnswerToTheMemberEvenWhenLate)
{
    LateAnsweringHost host;
    auto view = std::make_unique<WebBrowserComponent> (
        WebBrowserComponent::Options()
            .withBackend (WebBrowserComponent::Backend::recording)
            .withNativeFunction ("sor_open", webhost::bindNativeFunction (&host, &LateAnsweringHost::open)));

    std::vector<juce::var> answers;
    ASSERT_TRUE (view->invokeNativeFunctionForTesting ("sor_open", { 1, "two" }, [&] (juce::var v) { answers.push_back (v); }));

    EXPECT_EQ (host.calls, 1);
    EXPECT_EQ (host.receivedArgs, juce::Array<juce::var> ({ 1, "two" }));
    EXPECT_TRUE (answers.empty()) << "the binder must not answer on its own";
    ASSERT_TRUE (host.pending != nullptr);

    host.pending (juce::var (true));
    host.pending (juce::var (false));
    ASSERT_EQ (answers.size(), 1u);
    EXPECT_EQ (answers[0], juce::var (true));

    // A dialog that answers after the view is gone: harmless.
    ASSERT_TRUE (view->invokeNativeFunctionForTesting ("sor_open", {}, [&] (juce::var v) { answers.push_back (v); }));
    view.reset();
    host.pending (juce::var ("late"));
    EXPECT_EQ (answers.size(), 1u);
}

} // namespace
