#include "DesktopOpener.h"
#include "FakeOpener.h"
#include "LinkOut.h"

#include <gtest/gtest.h>

namespace
{
const juce::String host (webhost::makerSiteHost);

TEST (LinkOut, OnlyTheMakersSiteOverHttps)
{
    struct Case
    {
        juce::String address;
        bool allowed;
    };

    const Case cases[] {
        { "https://" + host, true },
        { "https://www." + host, true },
        { "https://" + host + "/", true },
        { "https://www." + host + "/master", true },
        { "https://" + host + "?from=sorlin", true },
        { "https://" + host + "#top", true },
        { "https://" + host + "/a/b?c=d#e", true },
        { "http://" + host + "/", false },            // plain web scheme
        { "HTTPS://" + host + "/", false },           // upper-case spelling
        { "https://" + host.toUpperCase() + "/", false },
        { "https://" + host + ".evil.example/", false }, // longer host
        { "https://" + host + "@evil.example/", false }, // user info: the host is evil.example
        { "https://" + host + ":8443/", false },      // port
        { "https://evil.example/" + host, false },
        { "https://www.www." + host + "/", false },
        { "https://w" + host + "/", false },
        { "https://" + host + "/a b", false },        // white space would split the opener's argument
        { "https://" + host + "/\n", false },
        { "https://" + host + "/caf\xc3\xa9", false }, // non-ASCII
        { "", false },
        { "https://", false },
        { "javascript:alert(1)", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.address);
        EXPECT_EQ (webhost::isMakerSiteAddress (c.address), c.allowed);
    }
}

TEST (DesktopOpener, PassesTheTextAsOneArgumentWithoutAShell)
{
    sortest::FakeOpener opener;
    const auto marker = opener.temp.child ("ran");
    const juce::String hostile ("/music/it's \"$(touch " + marker.getFullPathName() + ")\" `touch " + marker.getFullPathName() + "`");

    ASSERT_TRUE (webhost::openWithDesktop (hostile));

    EXPECT_EQ (opener.waitForArguments(), juce::StringArray (hostile));
    EXPECT_FALSE (marker.exists());
}

TEST (DesktopOpener, MissingProgramReportsFalse)
{
    webhost::setDesktopOpenerProgram ("/nonexistent/opener");
    EXPECT_FALSE (webhost::openWithDesktop ("https://" + host));
    webhost::setDesktopOpenerProgram ("xdg-open");
}

} // namespace
